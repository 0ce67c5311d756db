/*
 * Checks price input and maintains the rows that hold a product's price on a list. A price arrives
 * as text, passes validatePriceAssignments, which writes nothing, and goes on as storage units to
 * upsertProductPrice. archiveProductPricesExcept retires prices on lists the product no longer
 * uses, and refreshDefaultSellingPrice copies the outcome onto the product row. That copy reads
 * the price rows as they stand at the call, so it belongs after the other two writes.
 */
#include "app/domain/catalog/product_prices.h"

#include <cmath>
#include <map>
#include <set>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/price_lists.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// The price as an exact non-negative decimal, else "Price must be positive or zero.".
Ratio nonNegativePrice(const std::string& text) {
  // A MoneyError from the parsing is swallowed here, so unreadable text and a negative number end
  // in the same message. Zero passes.
  try {
    const Ratio value = decimalRatio(text);
    if (ratioSign(value) >= 0)
      return value;
  } catch (const MoneyError&) {
  }
  throw CatalogError("Price must be positive or zero.");
}

}  // namespace

std::vector<ValidatedPrice> validatePriceAssignments(TransactionContext& tx,
                                                     const std::vector<PriceAssignment>& prices,
                                                     std::optional<int64_t> productId) {
  // A bulk call names the same few lists and currencies many times: each is read once, as reading
  // the currency settings is the costly part of a check.
  std::map<int64_t, std::string> listCurrencies;
  std::set<std::string> enabledCurrencies;
  std::vector<ValidatedPrice> result;
  for (const PriceAssignment& price : prices) {
    auto list = listCurrencies.find(price.priceListId);
    if (list == listCurrencies.end())
      list =
          listCurrencies.emplace(price.priceListId, activePriceListCurrency(tx, price.priceListId))
              .first;
    const std::string& currency = list->second;
    // A caller that names another currency worked from outdated settings, so the whole call is
    // refused. Without a currency there is nothing to compare.
    if (price.currency && normalizeMoneyCurrency(*price.currency) != currency)
      throw CurrencySettingsError(CurrencySettingsErrorCode::SettingsChanged);
    const Ratio value = nonNegativePrice(price.price);
    const int64_t units =
        quantizeRatio(multiplyRatios(value, Ratio{kMoneyStorageScale, 1}), 4, Rounding::Reject);
    const std::optional<int64_t> stored =
        productId ? storedProductPrice(tx, *productId, price.priceListId) : std::nullopt;
    // An empty stored value differs from any number, so a price for a new product takes the
    // currency checks. An unchanged price skips them: stored 500 against units 500 passes even if
    // the currency has since been disabled.
    if (stored != units) {
      // insert reports true only for a currency not yet met in this call.
      if (enabledCurrencies.insert(currency).second)
        assertCatalogCurrencyEnabled(tx, currency);
      parseMoneyUnitPrice(price.price, currency);
    }
    result.push_back({price.priceListId, units, currency});
  }
  return result;
}

void upsertProductPrice(TransactionContext& tx, const DomainServices& services, int64_t productId,
                        int64_t priceListId, int64_t priceMinor) {
  const std::string now = catalogNow(services);
  // On conflict the existing row keeps its sync_id and created_at, and the newly made id is
  // dropped. The WHERE leaves an active row with the same price untouched, so its updated_at does
  // not move.
  tx.runAsync(
      "INSERT INTO product_prices (sync_id, product_id, price_list_id, price_minor, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (product_id, price_list_id) DO UPDATE "
      "SET price_minor = excluded.price_minor, archived_at = NULL, updated_at = "
      "excluded.updated_at "
      "WHERE product_prices.price_minor IS NOT excluded.price_minor OR product_prices.archived_at "
      "IS NOT NULL",
      {createSyncId("ppr", *services.clock), productId, priceListId, priceMinor, now, now});
}

void archiveProductPricesExcept(TransactionContext& tx, const DomainServices& services,
                                int64_t productId, const std::vector<int64_t>& keep) {
  std::string sql =
      "UPDATE product_prices SET archived_at = ?, updated_at = ? WHERE product_id = ? AND "
      "archived_at IS NULL";
  const std::string now = catalogNow(services);
  SqlParams params{now, now, productId};
  // The list ids are bound, not written into the text: keep {3, 7} adds "NOT IN (?, ?)" and the
  // parameters become now, now, productId, 3, 7.
  if (!keep.empty()) {
    sql += " AND price_list_id NOT IN (";
    for (size_t i = 0; i < keep.size(); ++i) {
      sql += i == 0 ? "?" : ", ?";
      params.push_back(keep[i]);
    }
    sql += ")";
  }
  tx.runAsync(sql, params);
}

void refreshDefaultSellingPrice(TransactionContext& tx, int64_t productId) {
  // A default list without its own currency uses the one in app_settings. With no active default
  // list the price becomes 0 and the product keeps its currency.
  tx.runAsync(
      "UPDATE products SET default_selling_price_minor = COALESCE((SELECT pp.price_minor FROM "
      "product_prices pp JOIN price_lists pl ON pl.id = pp.price_list_id WHERE pp.product_id = "
      "products.id AND pp.archived_at IS NULL AND pl.is_default = 1 AND pl.archived_at IS NULL "
      "ORDER BY pl.id LIMIT 1), 0), default_selling_price_currency = COALESCE((SELECT "
      "COALESCE(pl.currency, (SELECT currency FROM app_settings WHERE id = 1)) FROM price_lists "
      "pl WHERE pl.is_default = 1 AND pl.archived_at IS NULL ORDER BY pl.id LIMIT 1), "
      "default_selling_price_currency) WHERE id = ?",
      {productId});
}

std::optional<int64_t> storedProductPrice(TransactionContext& tx, int64_t productId,
                                          int64_t priceListId) {
  const auto row = tx.getFirstAsync(
      "SELECT price_minor FROM product_prices WHERE product_id = ? AND price_list_id = ? AND "
      "archived_at IS NULL",
      {productId, priceListId});
  if (!row)
    return std::nullopt;
  return rows::integer(*row, "price_minor");
}

}  // namespace kestrova::app
