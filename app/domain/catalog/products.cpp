#include "app/domain/catalog/products.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/price_lists.h"
#include "app/domain/catalog/product_images.h"
#include "app/domain/catalog/product_prices.h"
#include "app/domain/catalog/search_folding.h"
#include "app/domain/money/money.h"
#include "app/domain/money/quantity.h"
#include "app/platform/access/normalized_text.h"
#include "base/ascii.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// Callers append their own WHERE clause. productJson and addStock read these columns by name, so a
// column dropped here breaks them at run time. The LEFT JOIN keeps products that have no template.
constexpr const char* kProductSelect =
    "SELECT p.id, p.sync_id, p.template_id, t.name AS template_name, p.variant_key, p.name, "
    "p.sku, p.barcode, p.default_selling_price_minor, p.default_selling_price_currency, "
    "p.track_inventory, p.allow_sale, p.category_id, p.selling_unit_id, p.reorder_point, "
    "p.low_stock_alerts_enabled, p.archived_at, p.created_at, p.updated_at FROM products p LEFT "
    "JOIN product_templates t ON t.id = p.template_id";

// Makes absent and blank text the same thing in the database: "  " becomes NULL and " A1 " becomes
// "A1".
std::optional<std::string> blankAsNull(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  std::string trimmed = trimmedText(*text);
  if (trimmed.empty())
    return std::nullopt;
  return trimmed;
}

std::string priceText(int64_t units, const std::string& currency) {
  return moneyToDecimalString(moneyFromUnits(units, currency));
}

// Attributes follow the order the product's template gives them and fall back to the attribute's
// own order when the template no longer lists it. The ids break ties, so the label that
// productJson builds from this list stays stable.
Json variantAssignments(TransactionContext& tx, int64_t productId) {
  Json result = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT a.id AS attribute_id, a.name AS attribute_name, v.id AS value_id, v.value, "
           "v.sort_order FROM product_variant_value_assignments pa JOIN "
           "product_variant_attribute_values v ON v.id = pa.attribute_value_id JOIN "
           "product_variant_attributes a ON a.id = v.attribute_id LEFT JOIN products p ON p.id = "
           "pa.product_id LEFT JOIN product_template_attributes ta ON ta.template_id = "
           "p.template_id AND ta.attribute_id = a.id WHERE pa.product_id = ? ORDER BY "
           "COALESCE(ta.sort_order, a.sort_order), a.id, v.sort_order, v.id",
           {productId}))
    result.push_back(rows::camelRow(row));
  return result;
}

// Leaves out archived prices and prices on archived lists. The default list sorts first, and
// productJson depends on that to find the default price. A list without a currency takes the one
// from the application settings.
Json sellingPrices(TransactionContext& tx, int64_t productId) {
  Json result = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT pl.id AS price_list_id, pl.name AS names, pl.code, COALESCE(pl.currency, "
           "(SELECT currency FROM app_settings WHERE id = 1)) AS currency, pl.is_default, "
           "pp.price_minor FROM product_prices pp JOIN price_lists pl ON pl.id = "
           "pp.price_list_id WHERE pp.product_id = ? AND pp.archived_at IS NULL AND "
           "pl.archived_at IS NULL ORDER BY pl.is_default DESC, pl.id",
           {productId})) {
    Json price = rows::camelRow(row, {"names"});
    // Replaces the 0 or 1 that SQLite returns with a real boolean, which productJson then reads as
    // one.
    price["isDefault"] = rows::flag(row, "is_default");
    price["price"] = priceText(rows::integer(row, "price_minor"), rows::text(row, "currency"));
    result.push_back(std::move(price));
  }
  return result;
}

// Balance, inventory value, average unit cost and whether opening stock may still be added.
void addStock(TransactionContext& tx, const std::string& appCurrency, const Json& row,
              Json& product) {
  const int64_t id = rows::integer(row, "id");
  if (!rows::flag(row, "track_inventory")) {
    product["balance"] = 0;
    product["inventoryValue"] = "0.0000";
    product["averageUnitCost"] = "0.0000";
    product["canAddOpeningStock"] = false;
    return;
  }
  // Quantities are added up exactly, by groups of equal stored numbers (see quantity.h).
  Quantity balance;
  int64_t others = 0;
  for (const Json& group : tx.getAllAsync(
           "SELECT quantity, count(*) AS count, SUM(source_event != 'opening_balance') AS others "
           "FROM inventory_events WHERE product_id = ? AND archived_at IS NULL AND source_event "
           "IN ('opening_balance', 'document', 'manual') GROUP BY quantity",
           {id})) {
    balance += groupedQuantity(group);
    others += rows::integer(group, "others");
  }
  product["balance"] = balance.toNumber();
  product["canAddOpeningStock"] = others == 0;
  const auto value = tx.getFirstAsync(
      "SELECT COALESCE(SUM(COALESCE(remaining_base_cost_minor, CAST(round(remaining_qty * "
      "base_unit_cost_minor) AS INTEGER)) + remaining_landed_cost_minor), 0) AS value, "
      "COALESCE(SUM(remaining_qty > 0 AND "
      "(base_cost_status = 'unknown' OR (remaining_base_cost_minor IS NULL AND "
      "base_unit_cost_minor IS NULL) OR COALESCE(base_currency, ?) != ?)), 0) AS unknown, "
      "(SELECT COUNT(*) FROM inventory_unresolved_issues WHERE product_id = ?) AS unresolved "
      "FROM inventory_receipt_layers WHERE product_id = ?",
      {appCurrency, appCurrency, id, id});
  if (rows::integer(*value, "unknown") > 0 || rows::integer(*value, "unresolved") > 0) {
    product["inventoryValue"] = nullptr;
    product["averageUnitCost"] = nullptr;
    return;
  }
  const int64_t units = rows::integer(*value, "value");
  product["inventoryValue"] = priceText(units, appCurrency);
  Quantity quantity;
  for (const Json& group : tx.getAllAsync(
           "SELECT remaining_qty AS quantity, count(*) AS count FROM inventory_receipt_layers "
           "WHERE product_id = ? AND remaining_qty != 0 GROUP BY remaining_qty",
           {id}))
    quantity += groupedQuantity(group);
  if (quantity.sign() > 0) {
    const Ratio average = divideRatios(Ratio{units, 1}, quantity.ratio());
    product["averageUnitCost"] =
        priceText(quantizeRatio(average, 4, Rounding::HalfAwayFromZero), appCurrency);
  } else {
    product["averageUnitCost"] = "0.0000";
  }
}

// The row must come from kProductSelect. Each call runs several queries of its own, so the cost of
// a list grows with its number of products; appCurrency is passed in so that a list looks it up
// once.
Json productJson(TransactionContext& tx, const std::string& appCurrency, const Json& row) {
  const int64_t id = rows::integer(row, "id");
  Json product = Json::object();
  product["id"] = id;
  product["syncId"] = rows::text(row, "sync_id");
  product["templateId"] = row.at("template_id");
  product["templateName"] = row.at("template_name");
  const Json assignments = variantAssignments(tx, id);
  std::string label;
  // Joins the values in template order, so the values M and Red give "M / Red". A product without
  // variants gets an empty label.
  for (const Json& assignment : assignments)
    label += (label.empty() ? "" : " / ") + assignment.value("value", std::string());
  product["variantAssignments"] = assignments;
  product["variantLabel"] = label;
  product["name"] = rows::text(row, "name");
  product["sku"] = row.at("sku");
  product["barcode"] = row.at("barcode");
  product["currency"] = appCurrency;
  const Json prices = sellingPrices(tx, id);
  // Looking at the first price is enough because sellingPrices puts the default list on top. The
  // figure comes from the live price rows, not from the copy in the product's
  // default_selling_price columns.
  const bool onDefault = !prices.empty() && prices.front().value("isDefault", false);
  product["defaultSellingPriceAvailable"] = onDefault;
  product["defaultSellingPrice"] = onDefault ? prices.front().at("price") : Json(nullptr);
  product["sellingPrices"] = prices;
  product["allowSale"] = rows::flag(row, "allow_sale");
  product["trackInventory"] = rows::flag(row, "track_inventory");
  addStock(tx, appCurrency, row, product);
  product["categoryId"] = row.at("category_id");
  product["sellingUnitId"] = row.at("selling_unit_id");
  product["reorderPoint"] = row.at("reorder_point");
  product["lowStockAlertsEnabled"] = rows::flag(row, "low_stock_alerts_enabled");
  product["primaryImage"] = readProductPrimaryImage(tx, rows::text(row, "sync_id"));
  product["archivedAt"] = row.at("archived_at");
  product["createdAt"] = row.at("created_at");
  product["updatedAt"] = row.at("updated_at");
  return product;
}

std::optional<Json> productRow(TransactionContext& tx, int64_t id) {
  return tx.getFirstAsync(std::string(kProductSelect) + " WHERE p.id = ?", {id});
}

// Reads the product back after a write, so the caller gets what the database now holds. Called
// inside the savepoint, a missing row throws the given message and undoes the write.
Json rereadProduct(TransactionContext& tx, int64_t id, const char* failure) {
  const auto row = productRow(tx, id);
  if (!row)
    throw CatalogError(failure);
  return productJson(tx, applicationCurrency(tx), *row);
}

// The prices the input asks for, by list id (later entries override earlier ones).
std::vector<PriceAssignment> priceMap(TransactionContext& tx, const DomainServices& services,
                                      const ProductInput& input) {
  // Keying by list id leaves at most one assignment per list, in ascending id order.
  std::map<int64_t, PriceAssignment> byList;
  // Entered first so that an explicit entry for the default list wins: a default price of "10" and
  // a selling price of "12" on that same list end as "12".
  if (input.defaultSellingPriceAvailable && input.defaultSellingPrice) {
    const int64_t defaultId = rows::integer(getDefaultPriceList(tx), "id");
    byList[defaultId] = {defaultId, *input.defaultSellingPrice, std::nullopt};
  }
  for (const ProductSellingPrice& price : input.sellingPrices) {
    int64_t listId = 0;
    // An id is taken as given here and is left to validatePriceAssignments; without one, the list
    // is resolved by name. That lookup may write, so this function belongs inside the caller's
    // savepoint.
    if (price.priceListId)
      listId = *price.priceListId;
    else
      listId = rows::integer(findOrCreatePriceList(tx, services, price.priceListName.value_or("")),
                             "id");
    byList[listId] = {listId, price.price, price.currency};
  }
  std::vector<PriceAssignment> result;
  for (auto& [listId, assignment] : byList)
    result.push_back(assignment);
  return result;
}

// Makes the given prices the product's complete set: prices on other lists are archived, and an
// empty vector archives them all. The default price is refreshed last because it is derived from
// the rows the earlier steps change.
void assignPrices(TransactionContext& tx, const DomainServices& services, int64_t productId,
                  const std::vector<ValidatedPrice>& prices) {
  std::vector<int64_t> keep;
  for (const ValidatedPrice& price : prices)
    keep.push_back(price.priceListId);
  if (keep.empty())
    archiveProductPricesExcept(tx, services, productId, {});
  else
    archiveProductPricesExcept(tx, services, productId, keep);
  for (const ValidatedPrice& price : prices)
    upsertProductPrice(tx, services, productId, price.priceListId, price.priceMinor);
  refreshDefaultSellingPrice(tx, productId);
}

// The checked outcome of a variant selection, from which insertProduct fills the variant_key
// column and the assignment rows.
struct VariantPlan {
  std::string key;  // JSON array of the sorted value sync ids
  std::vector<int64_t> valueIds;
};

// Exactly one active value for each of the template's attributes.
std::optional<VariantPlan> planVariant(TransactionContext& tx, const ProductInput& input) {
  // No template and no values means an ordinary product, which has no plan. Values without a
  // template are an error, not ignored.
  if (!input.templateId) {
    if (!input.variantValueIds.empty())
      throw CatalogError("Attribute combinations require a saved template.");
    return std::nullopt;
  }
  if (!tx.getFirstAsync("SELECT id FROM product_templates WHERE id = ? AND archived_at IS NULL",
                        {*input.templateId}))
    throw CatalogError("Attribute combinations require a saved template.");
  std::vector<std::string> syncIds;
  std::set<int64_t> covered;
  // The join finds a value only if it is active and its attribute is active and belongs to this
  // template. The insert into covered fails on a second value of the same attribute, so choosing
  // both M and L for size is refused here.
  for (int64_t valueId : input.variantValueIds) {
    const auto value = tx.getFirstAsync(
        "SELECT v.sync_id, v.attribute_id FROM product_variant_attribute_values v JOIN "
        "product_template_attributes ta ON ta.attribute_id = v.attribute_id AND ta.template_id = "
        "? JOIN product_variant_attributes a ON a.id = v.attribute_id WHERE v.id = ? AND "
        "v.archived_at IS NULL AND a.archived_at IS NULL",
        {*input.templateId, valueId});
    if (!value || !covered.insert(rows::integer(*value, "attribute_id")).second)
      throw CatalogError("The template attributes changed. Review the products again.");
    syncIds.push_back(rows::text(*value, "sync_id"));
  }
  // Counts the template's attributes including archived ones. Values of an archived attribute
  // never pass the loop above, so a template that still lists one cannot produce variants.
  const auto attributes = tx.getFirstAsync(
      "SELECT COUNT(*) AS n FROM product_template_attributes WHERE template_id = ?",
      {*input.templateId});
  // With the attributes size and color, {M, Red} covers 2 of 2 and passes, while {M} covers 1 of 2
  // and is refused. The empty check refuses a template without attributes, where 0 would equal 0.
  if (static_cast<int64_t>(covered.size()) != rows::integer(*attributes, "n") || covered.empty())
    throw CatalogError("The template attributes changed. Review the products again.");
  // Sorting makes the key independent of the order of selection: the same combination picked as M,
  // Red or as Red, M gives the same text. The value ids keep the order of the input.
  std::sort(syncIds.begin(), syncIds.end());
  return VariantPlan{Json(syncIds).dump(), input.variantValueIds};
}

// Both references are optional, but one that is given must name an active row; an archived
// category or unit fails like a missing one.
void checkReferences(TransactionContext& tx, const ProductInput& input) {
  if (input.categoryId &&
      !tx.getFirstAsync("SELECT id FROM categories WHERE id = ? AND archived_at IS NULL",
                        {*input.categoryId}))
    throw CatalogError("Category not found");
  if (input.sellingUnitId &&
      !tx.getFirstAsync("SELECT id FROM units WHERE id = ? AND archived_at IS NULL",
                        {*input.sellingUnitId}))
    throw CatalogError("Unit not found");
}

// Expects a trimmed name and checked references. It sets neither search_text nor the default price
// columns, so the caller must refresh them afterwards, as createOne does.
int64_t insertProduct(TransactionContext& tx, const DomainServices& services,
                      const ProductInput& input, const std::string& name,
                      const std::optional<VariantPlan>& variant) {
  const std::string syncId = createSyncId("prd", *services.clock);
  const std::string now = catalogNow(services);
  const int64_t id =
      tx.runAsync(
            "INSERT INTO products (sync_id, template_id, variant_key, name, sku, barcode, "
            "track_inventory, allow_sale, category_id, selling_unit_id, reorder_point, "
            "low_stock_alerts_enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?)",
            {syncId, rows::nullable(input.templateId), variant ? Json(variant->key) : Json(nullptr),
             name, rows::nullable(blankAsNull(input.sku)),
             rows::nullable(blankAsNull(input.barcode)), input.trackInventory ? 1 : 0,
             input.allowSale.value_or(true) ? 1 : 0, rows::nullable(input.categoryId),
             rows::nullable(input.sellingUnitId), input.reorderPoint,
             input.lowStockAlertsEnabled ? 1 : 0, now, now})
          .lastInsertRowId;
  // The assignment rows point to the product, so they can only follow its insert.
  if (variant) {
    for (int64_t valueId : variant->valueIds)
      tx.runAsync(
          "INSERT INTO product_variant_value_assignments (product_id, attribute_value_id) VALUES "
          "(?, ?)",
          {id, valueId});
  }
  return id;
}

// The full creation path, able to handle variants and lists given by name. The caller has already
// checked auditing and permission and opened the savepoint. Name, references, variant and prices
// are checked before the product row is inserted.
int64_t createOne(TransactionContext& tx, const DomainServices& services,
                  const ProductInput& input) {
  const std::string name = trimmedText(input.name);
  if (name.empty())
    throw CatalogError("Product name is required");
  checkReferences(tx, input);
  const std::optional<VariantPlan> variant = planVariant(tx, input);
  // There is no product id yet, hence nullopt; updateProduct passes the id of the product being
  // changed.
  const std::vector<ValidatedPrice> prices =
      validatePriceAssignments(tx, priceMap(tx, services, input), std::nullopt);
  const int64_t id = insertProduct(tx, services, input, name, variant);
  assignPrices(tx, services, id, prices);
  // Has to follow insertProduct, because the text includes the variant values read from the
  // assignment rows.
  refreshProductSearchText(tx, id);
  const auto syncId = tx.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {id});
  recordCatalogMutation(tx, services, "products", "create", rows::text(*syncId, "sync_id"));
  queueCatalogUpsert(tx, services, "product", rows::text(*syncId, "sync_id"));
  return id;
}

// Builds the text from name, SKU, barcode, template name and variant values, in that order and
// separated by single spaces. insertPlainBatch builds the same text by hand, so a change here must
// be made there too. A missing product gives an empty string.
std::string searchTextOf(TransactionContext& tx, int64_t productId) {
  const auto row = tx.getFirstAsync(
      "SELECT p.name, COALESCE(p.sku, '') AS sku, COALESCE(p.barcode, '') AS barcode, "
      "COALESCE(t.name, '') AS template_name, COALESCE((SELECT group_concat(v.value, ' ') FROM "
      "product_variant_value_assignments pa JOIN product_variant_attribute_values v ON v.id = "
      "pa.attribute_value_id WHERE pa.product_id = p.id), '') AS variant_values FROM products p "
      "LEFT JOIN product_templates t ON t.id = p.template_id WHERE p.id = ?",
      {productId});
  if (!row)
    return {};
  return foldSearchText(rows::text(*row, "name") + " " + rows::text(*row, "sku") + " " +
                        rows::text(*row, "barcode") + " " + rows::text(*row, "template_name") +
                        " " + rows::text(*row, "variant_values"));
}

// Whether every input of the batch can go through the multi-row statements: no variants and
// every price naming its list by id.
bool plainBatch(const std::vector<ProductInput>& inputs, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    // The multi-row insert has no template or variant columns. Values without a template also go
    // to createOne, where planVariant rejects them.
    if (inputs[i].templateId || !inputs[i].variantValueIds.empty())
      return false;
    for (const ProductSellingPrice& price : inputs[i].sellingPrices) {
      if (!price.priceListId)
        return false;
    }
  }
  return true;
}

// Does the work of createOne for a whole range with a few statements, so new columns or rules must
// be added to both. The range must not be empty. The new ids are appended in input order, and the
// caller's savepoint undoes the batch if a check fails.
void insertPlainBatch(TransactionContext& tx, const DomainServices& services,
                      const std::vector<ProductInput>& inputs, size_t from, size_t to,
                      std::vector<int64_t>& ids) {
  struct Planned {
    std::string syncId;
    std::string name;
    std::vector<ValidatedPrice> prices;
  };
  std::vector<Planned> planned;
  // Every price of the batch is validated in one call.
  std::vector<PriceAssignment> prices;
  std::vector<size_t> priceCounts;
  for (size_t i = from; i < to; ++i) {
    const ProductInput& input = inputs[i];
    const std::string name = trimmedText(input.name);
    if (name.empty())
      throw CatalogError("Product name is required");
    checkReferences(tx, input);
    // The sync id is fixed before the insert, so the mutation records at the end can use it
    // without reading the rows back.
    planned.push_back({createSyncId("prd", *services.clock), name, {}});
    const std::vector<PriceAssignment> own = priceMap(tx, services, input);
    prices.insert(prices.end(), own.begin(), own.end());
    priceCounts.push_back(own.size());
  }
  // Slicing the result below requires one validated price per assignment, in the same order.
  const std::vector<ValidatedPrice> validated = validatePriceAssignments(tx, prices, std::nullopt);
  // Hands each product its own share of the flat list. Counts of 2, 0 and 1 give the ranges 0 to
  // 2, 2 to 2 (empty) and 2 to 3, the end being exclusive.
  size_t next = 0;
  for (size_t i = 0; i < planned.size(); ++i) {
    planned[i].prices.assign(
        validated.begin() + static_cast<std::ptrdiff_t>(next),
        validated.begin() + static_cast<std::ptrdiff_t>(next + priceCounts[i]));
    next += priceCounts[i];
  }
  const std::string now = catalogNow(services);
  std::string sql =
      "INSERT INTO products (sync_id, name, sku, barcode, track_inventory, allow_sale, "
      "category_id, selling_unit_id, reorder_point, low_stock_alerts_enabled, search_text, "
      "created_at, updated_at) VALUES ";
  // Holds 13 values per product, in the column order above. SQLite limits the parameters of one
  // statement, so the batch size has to leave room for them and for the 6 values per price further
  // down.
  SqlParams params;
  for (size_t i = from; i < to; ++i) {
    const ProductInput& input = inputs[i];
    const Planned& plan = planned[i - from];
    const std::optional<std::string> sku = blankAsNull(input.sku);
    const std::optional<std::string> barcode = blankAsNull(input.barcode);
    sql += i == from ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                     : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // The two trailing spaces stand for the empty template name and variant values, which makes
    // the text identical to what searchTextOf would give for this product.
    const std::string searchText =
        foldSearchText(plan.name + " " + sku.value_or("") + " " + barcode.value_or("") + "  ");
    for (Json value :
         {Json(plan.syncId), Json(plan.name), rows::nullable(sku), rows::nullable(barcode),
          Json(input.trackInventory ? 1 : 0), Json(input.allowSale.value_or(true) ? 1 : 0),
          rows::nullable(input.categoryId), rows::nullable(input.sellingUnitId),
          Json(input.reorderPoint), Json(input.lowStockAlertsEnabled ? 1 : 0), Json(searchText),
          Json(now), Json(now)})
      params.push_back(std::move(value));
  }
  // SQLite reports the id of the last inserted row, and the others are found by counting back:
  // with 3 inputs and a last id of 12, the first is 10 and the products are 10, 11 and 12 in input
  // order.
  const int64_t last = tx.runAsync(sql, params).lastInsertRowId;
  // One statement of one writer: AUTOINCREMENT gives the rows consecutive ids.
  const int64_t first = last - static_cast<int64_t>(to - from) + 1;
  std::string priceSql =
      "INSERT INTO product_prices (sync_id, product_id, price_list_id, price_minor, created_at, "
      "updated_at) VALUES ";
  SqlParams priceParams;
  // The position in planned gives the product id, so this order must match the order in which the
  // rows were inserted.
  for (size_t i = 0; i < planned.size(); ++i) {
    ids.push_back(first + static_cast<int64_t>(i));
    for (const ValidatedPrice& price : planned[i].prices) {
      priceSql += priceParams.empty() ? "(?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?)";
      for (Json value :
           {Json(createSyncId("ppr", *services.clock)), Json(first + static_cast<int64_t>(i)),
            Json(price.priceListId), Json(price.priceMinor), Json(now), Json(now)})
        priceParams.push_back(std::move(value));
    }
  }
  // An INSERT with no rows after VALUES is a syntax error, so a batch without prices skips the
  // statement.
  if (!priceParams.empty())
    tx.runAsync(priceSql, priceParams);
  // Fills the default price copy for the whole id range at once, after the price rows exist. A
  // product without a price on the default list gets 0, and the currency comes from that list or
  // else from the settings.
  tx.runAsync(
      "UPDATE products SET default_selling_price_minor = COALESCE((SELECT pp.price_minor FROM "
      "product_prices pp JOIN price_lists pl ON pl.id = pp.price_list_id WHERE pp.product_id = "
      "products.id AND pl.is_default = 1 AND pl.archived_at IS NULL), 0), "
      "default_selling_price_currency = (SELECT COALESCE(pl.currency, (SELECT currency FROM "
      "app_settings WHERE id = 1)) FROM price_lists pl WHERE pl.is_default = 1 AND "
      "pl.archived_at IS NULL ORDER BY pl.id LIMIT 1) WHERE id BETWEEN ? AND ?",
      {first, last});
  // Auditing and queueing stay per product, as in createOne; only the inserts are combined.
  for (const Planned& plan : planned) {
    recordCatalogMutation(tx, services, "products", "create", plan.syncId);
    queueCatalogUpsert(tx, services, "product", plan.syncId);
  }
}

// Switching stock tracking never rewrites history: the products table's trigger freezes, for every
// submitted document that holds the product, whether it moved stock for it under the setting being
// left. The inventory valuation is then marked for a rebuild, which the inventory module performs
// at its next readiness check.
void markValuationForRebuild(TransactionContext& tx) {
  // The state is one row with id 1, so a repeated call just sets the flag again.
  tx.runAsync(
      "INSERT INTO inventory_valuation_state (id, needs_rebuild, updated_at) VALUES (1, 1, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT (id) DO UPDATE SET needs_rebuild = 1, "
      "updated_at = excluded.updated_at");
}

}  // namespace

// The constant condition lets each filter add its own AND clause. An empty id list means no
// filter, so a caller with nothing to look up gets the whole catalog, not an empty result.
std::vector<Json> getProducts(TransactionContext& tx, const ProductQuery& query) {
  std::string sql = std::string(kProductSelect) + " WHERE 1 = 1";
  SqlParams params;
  if (!query.includeArchived)
    sql += " AND p.archived_at IS NULL";
  if (query.barcode) {
    // Both sides are trimmed and lowered, so " ab1 " finds a stored "AB1". SQLite's built-in lower
    // changes ASCII letters only, which matches asciiLower.
    sql += " AND lower(trim(p.barcode)) = ?";
    params.push_back(asciiLower(trimmedText(*query.barcode)));
  }
  if (!query.ids.empty()) {
    // The ids travel as one JSON array in a single parameter, so their number does not affect the
    // statement text or the parameter limit.
    sql += " AND p.id IN (SELECT value FROM json_each(?))";
    params.push_back(Json(query.ids).dump());
  }
  sql += " ORDER BY p.updated_at DESC, p.id DESC";
  const std::string appCurrency = applicationCurrency(tx);
  std::vector<Json> result;
  for (const Json& row : tx.getAllAsync(sql, params))
    result.push_back(productJson(tx, appCurrency, row));
  return result;
}

// Returns archived products as well; callers that need an active one must check archivedAt.
std::optional<Json> findProduct(TransactionContext& tx, int64_t id) {
  const auto row = productRow(tx, id);
  if (!row)
    return std::nullopt;
  return productJson(tx, applicationCurrency(tx), *row);
}

Json createProduct(TransactionContext& tx, const DomainServices& services,
                   const ProductInput& input) {
  requireCatalogAudit(services, "Product");
  requirePermission(services, "products", "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    return rereadProduct(sp, createOne(sp, services, input), "Failed to create product.");
  });
}

// The input is the full new state, not a patch: a list missing from its prices loses its price,
// and an absent category is cleared. Template and variant values are not updated, so those input
// fields have no effect here.
Json updateProduct(TransactionContext& tx, const DomainServices& services, int64_t id,
                   const ProductInput& input) {
  requireCatalogAudit(services, "Product");
  requirePermission(services, "products", "update");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto stored = productRow(sp, id);
    if (!stored || rows::optionalText(*stored, "archived_at"))
      throw CatalogError("Product not found or archived.");
    const std::string name = trimmedText(input.name);
    if (name.empty())
      throw CatalogError("Product name is required");
    checkReferences(sp, input);
    const std::vector<ValidatedPrice> prices =
        validatePriceAssignments(sp, priceMap(sp, services, input), id);
    // An absent allowSale keeps the stored setting, whereas creation treats it as true.
    const bool allowSale = input.allowSale.value_or(rows::flag(*stored, "allow_sale"));
    const bool wasTracked = rows::flag(*stored, "track_inventory");
    // Compares with the row read before the update; after it, the old setting could no longer be
    // told.
    if (wasTracked != input.trackInventory)
      markValuationForRebuild(sp);
    sp.runAsync(
        "UPDATE products SET name = ?, sku = ?, barcode = ?, track_inventory = ?, allow_sale = "
        "?, category_id = ?, selling_unit_id = ?, reorder_point = ?, low_stock_alerts_enabled = "
        "?, updated_at = ? WHERE id = ? AND archived_at IS NULL",
        {name, rows::nullable(blankAsNull(input.sku)), rows::nullable(blankAsNull(input.barcode)),
         input.trackInventory ? 1 : 0, allowSale ? 1 : 0, rows::nullable(input.categoryId),
         rows::nullable(input.sellingUnitId), input.reorderPoint,
         input.lowStockAlertsEnabled ? 1 : 0, catalogNow(services), id});
    assignPrices(sp, services, id, prices);
    refreshProductSearchText(sp, id);
    recordCatalogMutation(sp, services, "products", "update", rows::text(*stored, "sync_id"));
    queueCatalogUpsert(sp, services, "product", rows::text(*stored, "sync_id"));
    return rereadProduct(sp, id, "Failed to hydrate product.");
  });
}

// Only marks the row, so documents that hold the product can still read it. Archiving a second
// time fails as not found.
Json archiveProduct(TransactionContext& tx, const DomainServices& services, int64_t id) {
  requireCatalogAudit(services, "Product");
  requirePermission(services, "products", "delete");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto stored = productRow(sp, id);
    if (!stored || rows::optionalText(*stored, "archived_at"))
      throw CatalogError("Product not found or archived.");
    const std::string now = catalogNow(services);
    sp.runAsync("UPDATE products SET archived_at = ?, updated_at = ? WHERE id = ?", {now, now, id});
    recordCatalogMutation(sp, services, "products", "delete", rows::text(*stored, "sync_id"));
    queueCatalogUpsert(sp, services, "product", rows::text(*stored, "sync_id"));
    return rereadProduct(sp, id, "Failed to hydrate product.");
  });
}

// One savepoint spans all batches, so a failure in the last one, or in a callback, also undoes the
// earlier ones. The returned list follows the order of the inputs.
std::vector<Json> createProducts(TransactionContext& tx, const DomainServices& services,
                                 const std::vector<ProductInput>& inputs,
                                 const CreateProductsOptions& options) {
  requireCatalogAudit(services, "Product");
  requirePermission(services, "products", "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::vector<int64_t> ids;
    for (size_t from = 0; from < inputs.size(); from += kProductBatchSize) {
      const size_t to = std::min(inputs.size(), from + kProductBatchSize);
      const size_t before = ids.size();
      // The choice is made per batch: one variant or one list given by name sends its whole batch
      // through createOne, while other batches may still use the fast path. Asking for the
      // products back rules the fast path out.
      if (!options.returnProducts && plainBatch(inputs, from, to)) {
        insertPlainBatch(sp, services, inputs, from, to, ids);
      } else {
        for (size_t i = from; i < to; ++i)
          ids.push_back(createOne(sp, services, inputs[i]));
      }
      // Runs once the whole batch is stored, and "before" limits it to the ids this batch added.
      if (options.afterCreate) {
        for (size_t i = before; i < ids.size(); ++i)
          options.afterCreate(sp, ids[i]);
      }
      // Reports finished inputs, not batches: if the batch size were 100, 250 inputs would report
      // 100, 200 and 250.
      if (options.onProgress)
        options.onProgress(to, inputs.size());
    }
    if (options.afterCreateAll)
      options.afterCreateAll(sp, ids);
    // Built after the callbacks, so products read back include what the callbacks changed.
    // Otherwise each entry holds just the id.
    std::vector<Json> result;
    for (int64_t id : ids)
      result.push_back(options.returnProducts ? rereadProduct(sp, id, "Failed to create product.")
                                              : Json{{"id", id}});
    return result;
  });
}

// Stops at the first id that fails and names it, with separate messages for missing and archived
// products.
void ensureActiveProductsExist(TransactionContext& tx, const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    const auto row = tx.getFirstAsync("SELECT archived_at FROM products WHERE id = ?", {id});
    if (!row)
      throw CatalogError("Selected product does not exist (id=" + std::to_string(id) + ")");
    if (rows::optionalText(*row, "archived_at"))
      throw CatalogError("Selected product is archived (id=" + std::to_string(id) + ")");
  }
}

// An id that does not exist passes here; ensureActiveProductsExist is the check that reports it.
void ensureProductsAllowSale(TransactionContext& tx, const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    const auto row = tx.getFirstAsync("SELECT allow_sale FROM products WHERE id = ?", {id});
    if (row && !rows::flag(*row, "allow_sale"))
      throw CatalogError(
          "A product on this invoice has Allow Sale turned off. Remove it to continue.",
          "documents.productSaleDisabled");
  }
}

// Lets an existing document keep a product that was archived after it was added, while an archived
// product can't be newly added. Without a document id the strict check applies to each product.
void ensureProductsAvailableForExistingDocument(TransactionContext& tx,
                                                const std::vector<int64_t>& ids,
                                                std::optional<int64_t> documentId,
                                                PartyDocument document) {
  // Identifiers come only from this fixed table, never from a caller or a peer.
  struct DocumentItems {
    PartyDocument document;
    const char* table;
    const char* documentColumn;
  };
  static constexpr DocumentItems kItems[] = {
      {PartyDocument::Invoice, "invoice_items", "invoice_id"},
      {PartyDocument::Bill, "bill_items", "bill_id"},
      {PartyDocument::CreditNote, "credit_note_items", "credit_note_id"},
      {PartyDocument::DebitNote, "debit_note_items", "debit_note_id"},
      {PartyDocument::DeliveryNote, "delivery_note_items", "delivery_note_id"},
      {PartyDocument::PurchaseReceipt, "purchase_receipt_lines", "receipt_id"},
  };
  // Stays null for a document kind the table does not list, and archived products are then
  // refused.
  const DocumentItems* items = nullptr;
  for (const DocumentItems& candidate : kItems) {
    if (candidate.document == document)
      items = &candidate;
  }
  for (int64_t id : ids) {
    const auto row = tx.getFirstAsync("SELECT archived_at FROM products WHERE id = ?", {id});
    // The order of the conditions matters: documentId and items are used only after they are known
    // to be set, and the item lookup runs only for archived products.
    if (row && rows::optionalText(*row, "archived_at") && documentId && items != nullptr &&
        tx.getFirstAsync(std::string("SELECT 1 AS held FROM ") + items->table + " WHERE " +
                             items->documentColumn + " = ? AND product_id = ? LIMIT 1",
                         {*documentId, id}))
      continue;
    ensureActiveProductsExist(tx, {id});
  }
}

// Looks the products up in slices and includes archived ones. Unknown sync ids are left out
// silently. Rows are ordered by id within a slice, not across the result, and a sync id repeated
// in two slices appears twice, so callers should match on syncId and not on position.
std::vector<Json> getProductsForTransfer(TransactionContext& tx,
                                         const std::vector<std::string>& syncIds) {
  const std::string appCurrency = applicationCurrency(tx);
  std::vector<Json> result;
  for (size_t from = 0; from < syncIds.size(); from += kTransferLookupSize) {
    const size_t to = std::min(syncIds.size(), from + kTransferLookupSize);
    const std::vector<std::string> slice(syncIds.begin() + static_cast<std::ptrdiff_t>(from),
                                         syncIds.begin() + static_cast<std::ptrdiff_t>(to));
    for (const Json& row :
         tx.getAllAsync(std::string(kProductSelect) +
                            " WHERE p.sync_id IN (SELECT value FROM json_each(?)) ORDER BY p.id",
                        {Json(slice).dump()}))
      result.push_back(productJson(tx, appCurrency, row));
  }
  return result;
}

// Gives a scalar subquery that is NULL when the product has no active price on an active list. The
// two expressions are pasted in as SQL, so they must be column names or placeholders from code,
// never user text. They must not refer to outer aliases named lp or ll, which the subquery would
// capture.
std::string productListPriceMinorSql(std::string_view productIdExpr,
                                     std::string_view priceListIdExpr) {
  return "(SELECT lp.price_minor FROM product_prices lp JOIN price_lists ll ON ll.id = "
         "lp.price_list_id WHERE lp.product_id = (" +
         std::string(productIdExpr) + ") AND lp.price_list_id = (" + std::string(priceListIdExpr) +
         ") AND lp.archived_at IS NULL AND ll.archived_at IS NULL)";
}

// Must run after a change to any part of the text, the variant assignments included, since the
// column does not follow its sources by itself.
void refreshProductSearchText(TransactionContext& tx, int64_t productId) {
  tx.runAsync("UPDATE products SET search_text = ? WHERE id = ?",
              {searchTextOf(tx, productId), productId});
}

// Fills rows that never had a text, so running it again finds only new gaps. It does not detect a
// text that is present but outdated.
void refreshMissingProductSearchText(TransactionContext& tx) {
  for (const Json& row : tx.getAllAsync("SELECT id FROM products WHERE search_text IS NULL"))
    refreshProductSearchText(tx, rows::integer(row, "id"));
}

}  // namespace kestrova::app
