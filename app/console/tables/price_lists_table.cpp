// price-lists.*: price lists, their prices, find-or-create by name and unit price conversion.
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/price_lists.h"
#include "app/domain/catalog/selling_prices.h"

namespace kestrova::app {
namespace {

// Publishes the price list operations of the console as one ModuleTable. An operation built with
// catalogOperation pairs argument definitions with a function that turns the arguments into a call
// on the catalog domain and hands the result back as Json. Operations that read stored lists pass
// on the transaction of the call, and writes pass its services as well. Create and update share
// the same two readers and end in the same savePriceList call, told apart by whether an id is
// given.
constexpr const char* kKey = "price-lists";

// Turns the keyed entries of the prices argument into rows, in the order given. A key of 12 with
// the value 9.50 becomes {12, 9.50}. An entry without a value is kept with an empty price, so the
// domain still sees that the product was named.
std::vector<PriceListPrice> readPrices(const Arguments& args) {
  std::vector<PriceListPrice> prices;
  for (const KeyedEntry& entry : keyedEntries(args, "prices")) {
    const std::optional<int64_t> productId = digitsId(entry.key);
    // A product id that is not a positive number fails the row check of the domain.
    prices.push_back({productId.value_or(0), entry.value});
  }
  return prices;
}

// Only names falls back to the stored list: the argument wins, then the stored names, then an
// empty object. Create passes no stored list, and update passes what it found under the id.
PriceListInput readInput(const Arguments& args, const std::optional<Json>& stored) {
  PriceListInput input;
  input.names =
      args.has("names") ? args.value("names") : (stored ? stored->at("names") : Json::object());
  input.currency = args.optionalText("currency");
  // Assigned only when the argument is present, so a call that leaves it out keeps the initial
  // value of PriceListInput instead of an explicit false.
  if (args.has("isDefault"))
    input.isDefault = args.boolean("isDefault", false);
  return input;
}

}  // namespace

ModuleTable priceListsTable() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "stock";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(field("names", FieldKind::LocalizedNames)),
      field("currency", FieldKind::Currency),
      withDefault(field("isDefault", FieldKind::Boolean), false),
      recordOnly(field("prices", FieldKind::TextList)),
      internal(readOnly(field("code", FieldKind::Text))),
      readOnly(instant(field("archivedAt", FieldKind::Text))),
  };
  resource.listColumns = {"names", "currency", "isDefault"};
  resource.filters = {"includeArchived"};
  resource.actions = {"products",   "find-or-create", "convert-price", "default",
                      "selections", "preferred",      "by-name"};
  const std::vector<ArgumentDefinition> writable = {
      required(field("names", FieldKind::LocalizedNames)), field("currency", FieldKind::Currency),
      field("isDefault", FieldKind::Boolean), field("prices", FieldKind::TextList)};
  std::vector<ArgumentDefinition> update = writable;
  update.front().required = false;
  update.insert(update.begin(), required(reference("id", kKey)));
  const std::vector<ArgumentDefinition> byId = {required(reference("id", kKey))};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      archivableListOperation(kKey, getPriceLists),
      getByIdOperation(kKey, findPriceList, "Price list not found."),
      catalogOperation(kKey, "selections", "view", OperationKind::Read,
                       {field("locale", FieldKind::Text)},
                       [](const Arguments& args, const OperationCall& call) {
                         return Json(getPriceListSelections(
                             call.transaction, args.optionalText("locale").value_or("en")));
                       }),
      catalogOperation(kKey, "preferred", "view", OperationKind::Read, {},
                       [](const Arguments&, const OperationCall& call) {
                         const std::optional<int64_t> id =
                             getPreferredPriceListId(call.transaction);
                         return Json{{"priceListId", id ? Json(*id) : Json()}};
                       }),
      catalogOperation(
          kKey, "by-name", "view", OperationKind::Read, {required(field("name", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            const auto list = findPriceListByCodeOrName(call.transaction, args.text("name"));
            return list ? *list : Json();
          }),
      catalogOperation(kKey, "default", "view", OperationKind::Read, {},
                       [](const Arguments&, const OperationCall& call) {
                         return getDefaultPriceList(call.transaction);
                       }),
      catalogOperation(kKey, "products", "view", OperationKind::Read, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return Json(getPriceListProducts(call.transaction, args.integer("id")));
                       }),
      catalogOperation(
          kKey, "convert-price", "view", OperationKind::Read,
          {required(field("price", FieldKind::Text)), required(field("from", FieldKind::Currency)),
           required(field("to", FieldKind::Currency)), required(field("fromRate", FieldKind::Text)),
           required(field("toRate", FieldKind::Text))},
          [](const Arguments& args, const OperationCall&) {
            return Json{
                {"price", convertUnitPrice(args.text("price"), args.text("from"), args.text("to"),
                                           args.text("fromRate"), args.text("toRate"))}};
          }),
      catalogOperation(kKey, "create", "create", OperationKind::Write, writable,
                       [](const Arguments& args, const OperationCall& call) {
                         return savePriceList(call.transaction, call.services, std::nullopt,
                                              readInput(args, std::nullopt), readPrices(args));
                       }),
      catalogOperation(kKey, "find-or-create", "create", OperationKind::Write,
                       {required(field("name", FieldKind::Text))},
                       [](const Arguments& args, const OperationCall& call) {
                         return findOrCreatePriceList(call.transaction, call.services,
                                                      args.text("name"));
                       }),
      catalogOperation(kKey, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         const int64_t id = args.integer("id");
                         return savePriceList(call.transaction, call.services, id,
                                              readInput(args, findPriceList(call.transaction, id)),
                                              readPrices(args));
                       }),
      catalogOperation(kKey, "delete", "delete", OperationKind::Write, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return archivePriceList(call.transaction, call.services,
                                                 args.integer("id"));
                       }),
  };
  return table;
}

}  // namespace kestrova::app
