#include "app/domain/pos/pos_sell_workspace.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/pos_prices.h"
#include "app/domain/catalog/product_search.h"
#include "app/domain/inventory/stock_checks.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_carts.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_rows.h"
#include "app/domain/pos/pos_sessions.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr int64_t kSellPage = 50;

bool allowedAtRegister(TransactionContext& tx, int64_t registerId, int64_t productId) {
  try {
    assertPosProductsAllowSale(tx, registerId, {productId});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A localised name (of a unit, of a price list) in the locale, else English, else Arabic, else
// the first one given.
std::string sellScreenName(const Json& names, const std::string& locale) {
  for (const std::string& key : {locale, std::string("en"), std::string("ar")}) {
    const auto found = names.find(key);
    if (found != names.end() && found->is_string() && !found->get<std::string>().empty())
      return found->get<std::string>();
  }
  for (const Json& name : names) {
    if (name.is_string() && !name.get<std::string>().empty())
      return name.get<std::string>();
  }
  return "";
}

// The unit, category, colour and primary image of each found product, by product id.
std::map<int64_t, Json> sellingDetails(TransactionContext& tx, const std::vector<int64_t>& ids,
                                       const std::string& locale) {
  std::map<int64_t, Json> details;
  for (const Json& row : tx.getAllAsync(
           "SELECT p.id, u.sync_id AS unit_sync_id, u.names AS unit_names, c.sync_id AS "
           "category_sync_id, c.color AS category_color, image.sync_id AS image_sync_id FROM "
           "products p JOIN units u ON u.id = p.selling_unit_id AND u.archived_at IS NULL LEFT "
           "JOIN categories c ON c.id = p.category_id AND c.archived_at IS NULL LEFT JOIN "
           "local_image_assets image ON image.owner_type = 'product' AND image.owner_sync_id = "
           "p.sync_id AND image.purpose = 'primary' AND image.archived_at IS NULL WHERE p.id IN "
           "(SELECT value FROM json_each(?))",
           {Json(ids).dump()})) {
    const Json names = posJsonColumn(row, "unit_names");
    details[rows::integer(row, "id")] = {
        {"unitSyncId", rows::text(row, "unit_sync_id")},
        {"unitName", sellScreenName(names.is_object() ? names : Json::object(), locale)},
        {"categorySyncId", rows::nullable(rows::optionalText(row, "category_sync_id"))},
        {"categoryColor", rows::nullable(rows::optionalText(row, "category_color"))},
        {"imageSyncId", rows::nullable(rows::optionalText(row, "image_sync_id"))}};
  }
  return details;
}

bool posCategoriesEnabled(TransactionContext& tx) {
  const auto settings =
      tx.getFirstAsync("SELECT pos_categories_enabled FROM app_settings WHERE id = 1");
  return settings && rows::flag(*settings, "pos_categories_enabled");
}

// Products the register may sell: active, allowed for sale, with an active selling unit and not
// in a category the register disallows (alias p).
constexpr const char* kSellableAtRegister =
    "p.archived_at IS NULL AND p.allow_sale = 1 AND EXISTS (SELECT 1 FROM units u WHERE u.id = "
    "p.selling_unit_id AND u.archived_at IS NULL) AND NOT EXISTS (SELECT 1 FROM "
    "pos_register_disallowed_categories d WHERE d.register_id = ?1 AND d.category_id = "
    "p.category_id)";

std::vector<Json> categoriesOfRegister(TransactionContext& tx, int64_t registerId) {
  return tx.getAllAsync(
      std::string("SELECT c.sync_id, c.name, c.color FROM categories c WHERE c.archived_at IS NULL "
                  "AND NOT EXISTS (SELECT 1 FROM pos_register_disallowed_categories d WHERE "
                  "d.register_id = ?1 AND d.category_id = c.id) AND EXISTS (SELECT 1 FROM "
                  "products p WHERE p.category_id = c.id AND ") +
          kSellableAtRegister + ") ORDER BY c.name COLLATE NOCASE, c.sync_id",
      {registerId});
}

bool registerSellsUncategorised(TransactionContext& tx, int64_t registerId) {
  return tx
      .getFirstAsync(std::string("SELECT 1 AS found FROM products p WHERE ") + kSellableAtRegister +
                         " AND NOT EXISTS (SELECT 1 FROM categories c WHERE c.id = p.category_id "
                         "AND c.archived_at IS NULL) LIMIT 1",
                     {registerId})
      .has_value();
}

Json categoriesJson(TransactionContext& tx, int64_t registerId) {
  if (!posCategoriesEnabled(tx))
    return Json::array();
  Json categories = Json::array({{{"key", kPosCategoryAll}}});
  for (const Json& row : categoriesOfRegister(tx, registerId))
    categories.push_back({{"key", rows::text(row, "sync_id")},
                          {"name", rows::text(row, "name")},
                          {"color", rows::nullable(rows::optionalText(row, "color"))}});
  if (registerSellsUncategorised(tx, registerId))
    categories.push_back({{"key", kPosCategoryNone}});
  return categories;
}

// Narrows a search to the chosen category; false when the key names no active category (nothing
// can match it).
bool applyCategory(TransactionContext& tx, const std::string& key, ProductSearch& search) {
  if (key.empty() || key == kPosCategoryAll)
    return true;
  if (key == kPosCategoryNone) {
    search.withoutCategory = true;
    return true;
  }
  const auto category = tx.getFirstAsync(
      "SELECT id FROM categories WHERE sync_id = ? AND archived_at IS NULL", {key});
  if (!category)
    return false;
  search.categoryId = rows::integer(*category, "id");
  return true;
}

// The found products of a search, paged: a barcode finds at most one.
ProductSelectionPage findForSale(TransactionContext& tx, const PosCatalogSearch& search,
                                 int64_t registerId) {
  ProductSearch query;
  query.forSale = !search.returnedItems;
  query.withSellingUnit = true;
  if (!search.returnedItems)
    query.saleRegisterId = registerId;
  if (search.barcode) {
    ProductSelectionPage page;
    const auto product = findProductSelectionByBarcode(tx, search.text);
    if (product && (search.returnedItems || product->value("allowSale", false)))
      page.rows.push_back(*product);
    return page;
  }
  if (posCategoriesEnabled(tx) && !applyCategory(tx, search.category, query))
    return {};
  query.search = search.text;
  query.page = std::max(search.page, 1) - 1;
  return searchProductChoices(tx, query);
}

}  // namespace

Json searchPosCatalog(TransactionContext& tx, const PosContext& context,
                      const PosCatalogSearch& search, const DomainServices& services) {
  const Json session = requirePosSellingSession(tx, context);
  const int64_t registerId = session["registerId"];
  const ProductSelectionPage found = findForSale(tx, search, registerId);
  PosPriceOptions options;
  Json cartContent = Json::object();
  if (search.priceListSyncId)
    cartContent["priceListSyncId"] = *search.priceListSyncId;
  options.priceListId = posCartPriceListId(tx, registerId, cartContent);
  options.currency = session["registerSnapshot"].value("default_currency", "");
  options.day = nowIso(services).substr(0, 10);
  std::vector<int64_t> ids;
  for (const Json& product : found.rows)
    ids.push_back(rows::integer(product, "id"));
  const std::map<int64_t, PosProductPrice> prices = readPosProductPrices(tx, ids, options);
  const std::map<int64_t, Json> details = sellingDetails(tx, ids, context.locale);
  Json items = Json::array();
  for (const Json& product : found.rows) {
    const int64_t id = rows::integer(product, "id");
    const auto detail = details.find(id);
    // A barcode's product without an active selling unit, or one the register may not sell.
    if (detail == details.end() ||
        (search.barcode && !search.returnedItems && !allowedAtRegister(tx, registerId, id)))
      continue;
    const auto price = prices.find(id);
    Json item = {{"productSyncId", rows::text(product, "syncId")},
                 {"name", rows::text(product, "name")},
                 {"sku", rows::nullable(rows::optionalText(product, "sku"))},
                 {"barcode", rows::nullable(rows::optionalText(product, "barcode"))},
                 {"unitPriceMinor", price != prices.end() && price->second.priceMinor
                                        ? Json(*price->second.priceMinor)
                                        : Json()}};
    item.update(detail->second);
    items.push_back(std::move(item));
  }
  return {{"items", items}, {"hasMore", found.hasMore}};
}

Json searchPosCatalog(TransactionContext& tx, const PosContext& context, const std::string& text,
                      bool barcode, int page, const DomainServices& services) {
  PosCatalogSearch search;
  search.text = text;
  search.barcode = barcode;
  search.page = page;
  return searchPosCatalog(tx, context, search, services);
}

Json listPosCatalogCategories(TransactionContext& tx, const PosContext& context) {
  const Json session = requirePosSellingSession(tx, context);
  return categoriesJson(tx, session["registerId"].get<int64_t>());
}

Json searchPosCustomers(TransactionContext& tx, const PosContext& context, const std::string& text,
                        int page) {
  requirePosSellingSession(tx, context);
  const int64_t from = static_cast<int64_t>(std::max(page, 1) - 1) * kSellPage;
  const auto found = tx.getAllAsync(
      "SELECT sync_id, name FROM parties WHERE is_customer = 1 AND archived_at IS NULL AND (? = "
      "'' OR instr(lower(name), lower(?)) > 0) ORDER BY name COLLATE NOCASE, id LIMIT ? OFFSET ?",
      {text, text, kSellPage + 1, from});
  Json items = Json::array();
  for (size_t index = 0; index < found.size() && index < static_cast<size_t>(kSellPage); ++index)
    items.push_back({{"value", rows::text(found[index], "sync_id")},
                     {"label", rows::text(found[index], "name")}});
  return {{"items", items}, {"hasMore", found.size() > static_cast<size_t>(kSellPage)}};
}

Json checkPosCartStock(TransactionContext& tx, const PosContext& context, const Json& content,
                       const DomainServices& services) {
  const Json session = requirePosSellingSession(tx, context);
  const Json cart = validatePosCartContent(content);
  std::vector<DraftStockItem> items;
  std::map<int64_t, std::string> syncIds;
  Json missing = Json::array();
  for (const Json& line : cart["lines"]) {
    const auto product =
        tx.getFirstAsync("SELECT id FROM products WHERE sync_id = ? AND archived_at IS NULL",
                         {line["productSyncId"]});
    if (!product) {
      missing.push_back({{"productSyncId", line["productSyncId"]},
                         {"requestedQuantity", line["quantity"]},
                         {"availableQuantity", 0},
                         {"shortageQuantity", 0},
                         {"sufficient", false},
                         {"unavailable", true}});
      continue;
    }
    items.push_back({rows::integer(*product, "id"), line["quantity"].get<double>()});
    syncIds[items.back().productId] = line["productSyncId"];
  }
  const Json checked =
      draftInvoiceStockCheck(tx, items, session["locationId"], nowIso(services).substr(0, 10));
  Json result = missing;
  for (const Json& item : checked) {
    result.push_back({{"productSyncId", syncIds[item.value("productId", int64_t{0})]},
                      {"requestedQuantity", item.value("requestedQuantity", Json(0))},
                      {"availableQuantity", item.value("availableQuantity", Json(0))},
                      {"shortageQuantity", item.value("shortageQuantity", Json(0))},
                      {"sufficient", item.value("hasSufficientValuedStock", false)}});
  }
  const auto settings =
      tx.getFirstAsync("SELECT allow_sale_shortage FROM app_settings WHERE id = 1");
  return {{"allowSaleShortage", settings ? rows::flag(*settings, "allow_sale_shortage") : false},
          {"items", result}};
}

std::optional<double> posRateToBase(TransactionContext& tx, const std::string& currency,
                                    const std::string& baseCurrency, const std::string& day) {
  if (currency == baseCurrency)
    return 1.0;
  const auto row = tx.getFirstAsync(
      "SELECT CASE WHEN from_currency = ?1 THEN rate ELSE 1.0 / rate END AS rate FROM "
      "exchange_rates WHERE archived_at IS NULL AND rate_date <= ?3 AND ((from_currency = ?1 AND "
      "to_currency = ?2) OR (from_currency = ?2 AND to_currency = ?1)) ORDER BY rate_date DESC, "
      "id DESC LIMIT 1",
      {currency, baseCurrency, day});
  if (!row || !row->contains("rate") || !(*row)["rate"].is_number())
    return std::nullopt;
  const double rate = (*row)["rate"].get<double>();
  if (!std::isfinite(rate) || rate <= 0)
    return std::nullopt;
  return rate;
}

namespace {

// The register's default price list, then its additional ones in their order, as the session
// recorded them.
Json priceListOptions(TransactionContext& tx, const Json& snapshot, const std::string& locale) {
  std::vector<std::string> syncIds;
  if (snapshot.contains("price_list_sync_id") && snapshot["price_list_sync_id"].is_string())
    syncIds.push_back(snapshot["price_list_sync_id"]);
  for (const Json& extra : snapshot.value("additional_price_list_sync_ids", Json::array()))
    if (extra.is_string())
      syncIds.push_back(extra);
  Json options = Json::array();
  for (const std::string& syncId : syncIds) {
    const auto list = tx.getFirstAsync("SELECT name FROM price_lists WHERE sync_id = ?", {syncId});
    const Json names = list ? posJsonColumn(*list, "name") : Json::object();
    options.push_back(
        {{"syncId", syncId},
         {"name", sellScreenName(names.is_object() ? names : Json::object(), locale)}});
  }
  return options;
}

Json syncStateJson(TransactionContext& tx) {
  const auto state = tx.getFirstAsync("SELECT enabled, status FROM sync_state WHERE id = 1");
  const auto pending = tx.getFirstAsync(
      "SELECT COUNT(*) AS n FROM framework_sync_intents WHERE status IN ('queued', 'sending', "
      "'conflict')");
  return {{"enabled", state ? rows::flag(*state, "enabled") : false},
          {"status", state ? rows::text(*state, "status") : std::string("disabled")},
          {"pendingCount", pending ? rows::integer(*pending, "n") : 0}};
}

}  // namespace

Json posSellWorkspaceDetails(TransactionContext& tx, const PosContext& context, const Json& session,
                             const DomainServices& services) {
  const Json& snapshot = session["registerSnapshot"];
  const auto settings = tx.getFirstAsync(
      "SELECT currency, pos_card_size, pos_product_appearance, pos_categories_enabled FROM "
      "app_settings WHERE id = 1");
  const std::string base = settings ? rows::text(*settings, "currency") : std::string();
  const std::string day = nowIso(services).substr(0, 10);
  const auto saleRate = posRateToBase(tx, snapshot.value("default_currency", ""), base, day);
  return {
      {"priceListOptions", priceListOptions(tx, snapshot, context.locale)},
      {"baseCurrency", base},
      {"rateDate", day},
      {"saleRate", saleRate ? Json(*saleRate) : Json()},
      {"cardSize", settings ? rows::text(*settings, "pos_card_size") : "medium"},
      {"productAppearance", settings ? rows::text(*settings, "pos_product_appearance") : "images"},
      {"categoriesEnabled", settings ? rows::flag(*settings, "pos_categories_enabled") : false},
      {"categories", categoriesJson(tx, session["registerId"].get<int64_t>())},
      {"sync", syncStateJson(tx)}};
}

}  // namespace kestrova::app
