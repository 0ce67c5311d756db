/*
 * Finds the price a document should use for a product, and converts unit prices between
 * currencies. The lookup tries the chosen list, then the default list, then the price stored on
 * the product itself, and stops at the first hit. Conversion works on integer money units and
 * exact ratios, so rounding happens once, at the end.
 */
#include "app/domain/catalog/selling_prices.h"

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/money/currency.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// The filter is spliced into the SQL, so it must be fixed text of this code; its values are bound
// after the product id. A list without a currency takes the one in the app settings. If several
// lists match, the lowest list id wins.
std::optional<Json> activePrice(TransactionContext& tx, int64_t productId, const char* listFilter,
                                const SqlParams& params) {
  SqlParams all{productId};
  all.insert(all.end(), params.begin(), params.end());
  return tx.getFirstAsync(
      std::string("SELECT pp.price_minor, COALESCE(pl.currency, (SELECT currency FROM "
                  "app_settings WHERE id = 1)) AS currency FROM product_prices pp JOIN "
                  "price_lists pl ON pl.id = pp.price_list_id WHERE pp.product_id = ? AND "
                  "pp.archived_at IS NULL AND pl.archived_at IS NULL AND ") +
          listFilter + " ORDER BY pl.id LIMIT 1",
      all);
}

SellingPriceDetails found(const Json& row, const char* source, bool usedFallback) {
  SellingPriceDetails details;
  details.priceMinor = rows::integer(row, "price_minor");
  details.currency = rows::text(row, "currency");
  details.price = moneyToDecimalString(moneyFromUnits(*details.priceMinor, *details.currency));
  details.source = source;
  details.usedFallback = usedFallback;
  return details;
}

}  // namespace

SellingPriceDetails resolveProductSellingPriceDetails(TransactionContext& tx, int64_t productId,
                                                      std::optional<int64_t> priceListId) {
  const bool chosen = priceListId.has_value();
  if (chosen) {
    if (const auto row = activePrice(tx, productId, "pl.id = ?", {*priceListId}))
      return found(*row, "selected", false);
  }
  // Reached either because no list was chosen or because the chosen one gave no active price; only
  // the second case counts as a fallback, which is why the flag is simply whether a list was
  // chosen.
  if (const auto row = activePrice(tx, productId, "pl.is_default = 1", {}))
    return found(*row, "default", chosen);
  // A product written before price lists carries its price only in the default selling price.
  const auto legacy = tx.getFirstAsync(
      "SELECT default_selling_price_minor AS price_minor, COALESCE("
      "default_selling_price_currency, (SELECT currency FROM app_settings WHERE id = 1)) AS "
      "currency FROM products WHERE id = ? AND default_selling_price_minor > 0 AND NOT EXISTS "
      "(SELECT 1 FROM product_prices WHERE product_id = products.id)",
      {productId});
  // The query skips products with any price row, archived ones included, so archiving the last
  // list price does not bring the old product price back. A stored price of zero counts as none.
  if (legacy)
    return found(*legacy, "default", chosen);
  SellingPriceDetails missing;
  missing.source = "missing";
  missing.usedFallback = chosen;
  return missing;
}

std::string convertUnitPrice(std::string_view price, std::string_view from, std::string_view to,
                             const DecimalInput& fromRate, const DecimalInput& toRate) {
  const Money source = parseMoneyUnitPrice(price, from);
  // The price text comes back exactly as given, and the rates are not looked at, so they may be
  // zero here. The price has still been parsed and checked.
  if (source.currency == normalizeMoneyCurrency(to))
    return std::string(price);
  const Ratio sourceRate = decimalInputRatio(fromRate);
  const Ratio targetRate = decimalInputRatio(toRate);
  if (ratioSign(sourceRate) <= 0 || ratioSign(targetRate) <= 0)
    throw CatalogError("Missing price exchange rate");
  // Cross-multiplying avoids an inexact division. With 101 units, a source rate of 3/2 and a
  // target rate of 2/1, the numerator is 101 × 3 × 1 = 303 and the denominator 2 × 2 = 4; 75.75
  // rounds to 76 units.
  const mpz_class numerator =
      mpz_class(static_cast<long>(source.units)) * sourceRate.numerator * targetRate.denominator;
  const mpz_class denominator = sourceRate.denominator * targetRate.numerator;
  const int64_t units =
      safeMoneyUnits(roundRatio(numerator, denominator, Rounding::HalfAwayFromZero));
  return moneyToDecimalString(moneyFromUnits(units, normalizeMoneyCurrency(to)));
}

}  // namespace kestrova::app
