// products.*: products with their prices, search, barcodes, selling prices for documents and for
// the point of sale.
#include "app/console/console_error.h"
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_choices.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/pos_prices.h"
#include "app/domain/catalog/product_barcodes.h"
#include "app/domain/catalog/product_images.h"
#include "app/domain/catalog/product_search.h"
#include "app/domain/catalog/products.h"
#include "app/domain/catalog/selling_prices.h"

namespace kestrova::app {
namespace {

// Publishes the product operations of the console: search and lookup, saving one or many products,
// images, barcodes and prices for documents and the point of sale. One field list from
// productFields describes a product for the resource, for create and update and for the records of
// create-many, and readInput turns such arguments into a ProductInput. The lambdas and the two
// price functions then call the catalog domain within the transaction of the call and shape the
// result as Json. The stock operations come from productStockOperations and are appended at the
// end.
constexpr const char* kKey = "products";

std::vector<ArgumentDefinition> productFields() {
  return {required(field("name", FieldKind::Text)),
          field("sku", FieldKind::Text),
          field("barcode", FieldKind::Text),
          money(field("defaultSellingPrice", FieldKind::Text)),
          withDefault(field("defaultSellingPriceAvailable", FieldKind::Boolean), true),
          field("sellingPrices", FieldKind::TextList),
          withDefault(field("trackInventory", FieldKind::Boolean), true),
          withDefault(field("allowSale", FieldKind::Boolean), true),
          reference("categoryId", "categories"),
          reference("sellingUnitId", "units"),
          quantity(field("reorderPoint", FieldKind::Number)),
          withDefault(field("lowStockAlertsEnabled", FieldKind::Boolean), false)};
}

// Reads a product without looking at any stored one, so omitted arguments get fixed defaults: true
// for defaultSellingPriceAvailable and trackInventory, false for lowStockAlertsEnabled and 0 for
// reorderPoint. Update corrects trackInventory afterwards.
ProductInput readInput(const Arguments& args) {
  ProductInput input;
  input.name = args.text("name");
  input.sku = args.optionalText("sku");
  input.barcode = args.optionalText("barcode");
  input.defaultSellingPrice = args.optionalText("defaultSellingPrice");
  input.defaultSellingPriceAvailable = args.boolean("defaultSellingPriceAvailable", true);
  for (const KeyedEntry& entry : keyedEntries(args, "sellingPrices")) {
    // A price list without a price is refused here, so the dereference of entry.value below has a
    // value to read.
    if (!entry.value)
      throw ConsoleError("console.invalid_argument",
                         "Argument sellingPrices must be entries of the form list:price");
    // A list can be named by id or by text, and exactly one of the first two members is filled.
    // The entry 3:12.50 gives list id 3 and no text, while Retail:12.50 gives no id and the text
    // Retail. The price stays text in both cases.
    const std::optional<int64_t> listId = digitsId(entry.key);
    input.sellingPrices.push_back({listId,
                                   listId ? std::nullopt : std::optional<std::string>(entry.key),
                                   *entry.value, std::nullopt});
  }
  input.trackInventory = args.boolean("trackInventory", true);
  // Set only when the caller sent it, so that an omitted allowSale keeps the initial value of
  // ProductInput. The fallback of true in the call does not come into play.
  if (args.has("allowSale"))
    input.allowSale = args.boolean("allowSale", true);
  input.categoryId = args.optionalInteger("categoryId");
  input.sellingUnitId = args.optionalInteger("sellingUnitId");
  input.reorderPoint = args.has("reorderPoint") ? args.number("reorderPoint") : 0;
  input.lowStockAlertsEnabled = args.boolean("lowStockAlertsEnabled", false);
  return input;
}

// Expects the argument to be present, since it does not check for it; the operations that use it
// declare their id list as required. The order and any duplicates are kept, and one entry that is
// not an id fails the whole call.
std::vector<int64_t> readIds(const Arguments& args, const std::string& name) {
  std::vector<int64_t> ids;
  for (const std::string& text : args.textList(name)) {
    const std::optional<int64_t> id = digitsId(text);
    if (!id)
      throw ConsoleError("console.invalid_argument", "Argument " + name + " must be a list of ids");
    ids.push_back(*id);
  }
  return ids;
}

// Each record of the products argument checked and read as products.create reads its arguments.
std::vector<ProductInput> readProductRecords(const Arguments& args) {
  const Json& records = args.value("products");
  std::vector<ProductInput> inputs;
  // Built once before the loop, as the same definitions apply to each record.
  const std::vector<ArgumentDefinition> fields = productFields();
  for (const Json& record : records) {
    // Has to come before checkArguments and Arguments, which treat the record as a set of named
    // arguments.
    if (!record.is_object())
      throw ConsoleError("console.invalid_argument", "Argument products must be records");
    // A record sits inside one argument, so its own fields are checked here against the
    // definitions that create uses. This must happen before readInput, which reads the name as a
    // required text.
    checkArguments(record, fields);
    inputs.push_back(readInput(Arguments(record)));
  }
  return inputs;
}

// The members are filled by position. Byte size, width and height are all integers, so a swapped
// pair would still compile and store wrong image data.
ProductImageInput readImage(const Arguments& args) {
  return {args.text("localUri"), args.text("mimeType"),  args.integer("byteSize"),
          args.integer("width"), args.integer("height"), args.text("sha256")};
}

// Prices the given products for one currency and day, and returns one object for each entry that
// readPosProductPrices delivers. Without priceListId the option stays empty.
Json posPrices(const Arguments& args, const OperationCall& call) {
  PosPriceOptions options;
  options.priceListId = args.optionalInteger("priceListId");
  options.currency = args.text("currency");
  options.day = args.text("day");
  Json result = Json::array();
  for (const auto& [productId, price] :
       readPosProductPrices(call.transaction, readIds(args, "productIds"), options)) {
    // A product without a usable amount still gets its entry, with priceMinor null, and the
    // invalid and missingRate fields carry the details. A missing rate from USD to EUR appears as
    // {"from": "USD", "to": "EUR"}; otherwise missingRate is null.
    result.push_back({{"productId", productId},
                      {"priceMinor", price.priceMinor ? Json(*price.priceMinor) : Json()},
                      {"sourceCurrency", price.sourceCurrency},
                      {"invalid", price.invalid},
                      {"missingRate", price.missingRate ? Json{{"from", price.missingRate->first},
                                                               {"to", price.missingRate->second}}
                                                        : Json()}});
  }
  return result;
}

// Takes the same arguments as posPrices but prices the products as cart lines, and so also returns
// the name and unit of each line.
Json cartPrices(const Arguments& args, const OperationCall& call) {
  PosPriceOptions options;
  options.priceListId = args.optionalInteger("priceListId");
  options.currency = args.text("currency");
  options.day = args.text("day");
  std::vector<PosCartLine> lines;
  // Makes one line per id without merging, so an id sent twice goes to the pricing as two lines.
  // Only the product id is set, and the other members of the line keep their defaults.
  for (int64_t id : readIds(args, "productIds"))
    lines.push_back({id});
  Json result = Json::array();
  for (const PricedPosCartLine& line :
       pricePosCartLines(call.transaction, std::nullopt, lines, options)) {
    result.push_back({{"productId", line.productId},
                      {"productName", line.productName},
                      {"unitId", line.unitId},
                      {"unitPriceMinor", line.unitPriceMinor}});
  }
  return result;
}

}  // namespace

ModuleTable productsTable() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "stock";
  resource.fields = productFields();
  resource.fields.insert(resource.fields.begin(),
                         internal(readOnly(field("id", FieldKind::Integer))));
  // The record's prices per list are shown as lines; the form sets them as "list:price" entries,
  // which the record does not carry, so the generated form leaves them to the price lists.
  for (FieldDefinition& shown : resource.fields) {
    if (shown.name == "sellingPrices")
      shown =
          recordOnly(lines(std::move(shown), {reference("priceListId", "price-lists"),
                                              field("currency", FieldKind::Currency),
                                              money(field("price", FieldKind::Text), "currency")}));
  }
  resource.fields.push_back(readOnly(quantity(field("balance", FieldKind::Number))));
  resource.fields.push_back(readOnly(money(field("inventoryValue", FieldKind::Text))));
  resource.fields.push_back(readOnly(money(field("averageUnitCost", FieldKind::Text))));
  resource.fields.push_back(readOnly(field("currency", FieldKind::Currency)));
  // Lists carry the default price in storage units under a name of its own.
  FieldDefinition listedPrice = labelled(
      moneyMinor(readOnly(field("defaultSellingPriceMinor", FieldKind::Integer)), "currency"),
      "field.defaultSellingPrice");
  listedPrice.inRecord = false;
  resource.fields.push_back(std::move(listedPrice));
  resource.listColumns = {"name", "sku", "barcode", "defaultSellingPriceMinor"};
  resource.nameField = "name";
  resource.filters = {"search",  "page",           "includeArchived",
                      "forSale", "trackInventory", "includeInventoryHistory"};
  resource.actions = {"by-barcode",   "generate-barcodes", "assign-barcodes", "selling-price",
                      "pos-prices",   "price-cart",        "create-many",     "selections",
                      "for-transfer", "choices",           "set-image",       "remove-image"};
  std::vector<ArgumentDefinition> update = productFields();
  update.insert(update.begin(), required(reference("id", kKey)));
  const std::vector<ArgumentDefinition> byId = {required(reference("id", kKey))};
  const std::vector<ArgumentDefinition> posArguments = {
      required(field("productIds", FieldKind::TextList)), reference("priceListId", "price-lists"),
      required(field("currency", FieldKind::Currency)), required(field("day", FieldKind::Date))};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      catalogOperation(
          kKey, "list", "view", OperationKind::Read,
          {field("search", FieldKind::Text), field("page", FieldKind::Integer),
           field("includeArchived", FieldKind::Boolean), field("forSale", FieldKind::Boolean),
           field("trackInventory", FieldKind::Boolean),
           field("includeInventoryHistory", FieldKind::Boolean)},
          [](const Arguments& args, const OperationCall& call) {
            ProductSearch search;
            search.search = args.optionalText("search").value_or("");
            search.page = args.optionalInteger("page").value_or(0);
            search.includeArchived = args.boolean("includeArchived", false);
            search.forSale = args.boolean("forSale", false);
            search.trackInventory = args.boolean("trackInventory", false);
            search.includeInventoryHistory = args.boolean("includeInventoryHistory", false);
            const ProductSelectionPage page = searchProductChoices(call.transaction, search);
            return pageJson(page.rows, page.hasMore);
          }),
      catalogOperation(kKey, "get", "view", OperationKind::Read, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         const auto product = findProduct(call.transaction, args.integer("id"));
                         if (!product)
                           throw CatalogError("Product not found or archived.");
                         return *product;
                       }),
      catalogOperation(kKey, "by-barcode", "view", OperationKind::Read,
                       {required(field("barcode", FieldKind::Text))},
                       [](const Arguments& args, const OperationCall& call) {
                         const auto product =
                             findProductSelectionByBarcode(call.transaction, args.text("barcode"));
                         return product ? *product : Json();
                       }),
      catalogOperation(
          kKey, "selling-price", "view", OperationKind::Read,
          {required(reference("id", kKey)), reference("priceListId", "price-lists")},
          [](const Arguments& args, const OperationCall& call) {
            const SellingPriceDetails details = resolveProductSellingPriceDetails(
                call.transaction, args.integer("id"), args.optionalInteger("priceListId"));
            return Json{{"price", details.price ? Json(*details.price) : Json()},
                        {"currency", details.currency ? Json(*details.currency) : Json()},
                        {"source", details.source},
                        {"usedFallback", details.usedFallback}};
          }),
      catalogOperation(kKey, "pos-prices", "view", OperationKind::Read, posArguments, posPrices),
      catalogOperation(kKey, "price-cart", "view", OperationKind::Read, posArguments, cartPrices),
      catalogOperation(kKey, "create", "create", OperationKind::Write, productFields(),
                       [](const Arguments& args, const OperationCall& call) {
                         return createProduct(call.transaction, call.services, readInput(args));
                       }),
      catalogOperation(kKey, "create-many", "create", OperationKind::Write,
                       {required(field("products", FieldKind::Records)),
                        field("returnProducts", FieldKind::Boolean)},
                       [](const Arguments& args, const OperationCall& call) {
                         CreateProductsOptions options;
                         options.returnProducts = args.boolean("returnProducts", false);
                         return Json(createProducts(call.transaction, call.services,
                                                    readProductRecords(args), options));
                       }),
      catalogOperation(kKey, "selections", "view", OperationKind::Read,
                       {required(field("ids", FieldKind::TextList))},
                       [](const Arguments& args, const OperationCall& call) {
                         return Json(getProductSelections(call.transaction, readIds(args, "ids")));
                       }),
      catalogOperation(kKey, "for-transfer", "view", OperationKind::Read,
                       {required(field("syncIds", FieldKind::TextList))},
                       [](const Arguments& args, const OperationCall& call) {
                         return Json(
                             getProductsForTransfer(call.transaction, args.textList("syncIds")));
                       }),
      catalogOperation(kKey, "choices", "view", OperationKind::Read,
                       {field("search", FieldKind::Text), field("forSale", FieldKind::Boolean)},
                       [](const Arguments& args, const OperationCall& call) {
                         return Json(getProductChoices(call.transaction,
                                                       args.optionalText("search").value_or(""),
                                                       args.boolean("forSale", false)));
                       }),
      catalogOperation(
          kKey, "set-image", "update", OperationKind::Write,
          {required(reference("id", kKey)), required(field("localUri", FieldKind::Text)),
           required(field("mimeType", FieldKind::Text)),
           required(field("byteSize", FieldKind::Integer)),
           required(field("width", FieldKind::Integer)),
           required(field("height", FieldKind::Integer)),
           required(field("sha256", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return setProductPrimaryImage(call.transaction, call.services, args.integer("id"),
                                          readImage(args));
          }),
      catalogOperation(kKey, "remove-image", "update", OperationKind::Write, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return Json{
                             {"removed", removeProductPrimaryImage(call.transaction, call.services,
                                                                   args.integer("id"))}};
                       }),
      catalogOperation(kKey, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         const int64_t id = args.integer("id");
                         ProductInput input = readInput(args);
                         // Switching stock tracking freezes document history: only on request.
                         const auto stored = findProduct(call.transaction, id);
                         if (!args.has("trackInventory") && stored)
                           input.trackInventory = stored->value("trackInventory", true);
                         return updateProduct(call.transaction, call.services, id, input);
                       }),
      catalogOperation(kKey, "delete", "delete", OperationKind::Write, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return archiveProduct(call.transaction, call.services, args.integer("id"));
                       }),
      catalogOperation(kKey, "generate-barcodes", "update", OperationKind::Write,
                       {required(field("ids", FieldKind::TextList))},
                       [](const Arguments& args, const OperationCall& call) {
                         return Json{{"assigned",
                                      generateMissingProductBarcodes(
                                          call.transaction, call.services, readIds(args, "ids"))}};
                       }),
      catalogOperation(
          kKey, "assign-barcodes", "update", OperationKind::Write,
          {required(field("barcodes", FieldKind::TextList))},
          [](const Arguments& args, const OperationCall& call) {
            std::vector<BarcodeAssignment> assignments;
            for (const KeyedEntry& entry : keyedEntries(args, "barcodes"))
              assignments.push_back({digitsId(entry.key).value_or(0), entry.value.value_or("")});
            return Json{{"assigned", assignMissingProductBarcodes(call.transaction, call.services,
                                                                  assignments)}};
          }),
  };
  for (OperationDefinition& operation : productStockOperations())
    table.operations.push_back(std::move(operation));
  return table;
}

}  // namespace kestrova::app
