#include "app/domain/pos/pos_sell_workspace.h"

#include <algorithm>
#include <map>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/pos_prices.h"
#include "app/domain/catalog/product_search.h"
#include "app/domain/inventory/stock_checks.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_sessions.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr int64_t kSellPage = 50;

std::string unitSyncIdOf(TransactionContext& tx, const Json& product) {
  const auto unitId = rows::optionalInteger(product, "sellingUnitId");
  if (!unitId)
    return "";
  const auto unit =
      tx.getFirstAsync("SELECT sync_id FROM units WHERE id = ? AND archived_at IS NULL", {*unitId});
  return unit ? rows::text(*unit, "sync_id") : "";
}

bool allowedAtRegister(TransactionContext& tx, int64_t registerId, int64_t productId) {
  try {
    assertPosProductsAllowSale(tx, registerId, {productId});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Json searchPosCatalog(TransactionContext& tx, const PosContext& context, const std::string& text,
                      bool barcode, int page, const DomainServices& services) {
  const Json session = requirePosSellingSession(tx, context);
  const int64_t registerId = session["registerId"];
  std::vector<Json> found;
  bool hasMore = false;
  if (barcode) {
    if (auto product = findProductSelectionByBarcode(tx, text))
      found.push_back(std::move(*product));
  } else {
    ProductSearch search;
    search.search = text;
    search.page = std::max(page, 1) - 1;
    search.forSale = true;
    ProductSelectionPage selection = searchProductChoices(tx, search);
    found = std::move(selection.rows);
    hasMore = selection.hasMore;
  }
  PosPriceOptions options;
  options.priceListId = resolvePosSalePriceList(tx, registerId, std::nullopt);
  options.currency = session["registerSnapshot"].value("default_currency", "");
  options.day = nowIso(services).substr(0, 10);
  std::vector<int64_t> ids;
  for (const Json& product : found)
    ids.push_back(rows::integer(product, "id"));
  const std::map<int64_t, PosProductPrice> prices = readPosProductPrices(tx, ids, options);
  Json items = Json::array();
  for (const Json& product : found) {
    const int64_t id = rows::integer(product, "id");
    const std::string unit = unitSyncIdOf(tx, product);
    if (unit.empty() || !allowedAtRegister(tx, registerId, id))
      continue;
    const auto price = prices.find(id);
    items.push_back({{"productSyncId", rows::text(product, "syncId")},
                     {"name", rows::text(product, "name")},
                     {"sku", rows::nullable(rows::optionalText(product, "sku"))},
                     {"barcode", rows::nullable(rows::optionalText(product, "barcode"))},
                     {"unitSyncId", unit},
                     {"unitPriceMinor", price != prices.end() && price->second.priceMinor
                                            ? Json(*price->second.priceMinor)
                                            : Json()}});
  }
  return {{"items", items}, {"hasMore", hasMore}};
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

}  // namespace kestrova::app
