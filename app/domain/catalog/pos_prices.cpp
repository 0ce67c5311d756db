/*
 * Works out what a product costs at a register and turns cart lines into priced lines. For each
 * product a price is picked from the price lists or the product itself, then converted through the
 * base currency when the sale uses another one. Problems with a single price are recorded in its
 * PosProductPrice instead of being thrown, so a lookup over many products can finish;
 * pricePosCartLines later turns those marks into checkout failures. Price list choice and sale
 * permission are separate checks that throw at once.
 */
#include "app/domain/catalog/pos_prices.h"

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/selling_prices.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// The product's first active price on an active list: the chosen list, then the default list,
// then the others by id (legacy intents: only the chosen and the default list).
std::optional<Json> orderedPrice(TransactionContext& tx, int64_t productId,
                                 const PosPriceOptions& options) {
  // With no list chosen, -1 is meant to match no row, which relies on list ids not being negative.
  const int64_t chosen = options.priceListId.value_or(-1);
  // The first flag switches the list restriction off when it is 0. With list 7 chosen, 2 the
  // default and 4 another active list, the order tried is 7, 2, 4; a legacy intent stops after 7
  // and 2.
  return tx.getFirstAsync(
      "SELECT pp.price_minor, pl.currency FROM product_prices pp JOIN price_lists pl ON pl.id = "
      "pp.price_list_id WHERE pp.product_id = ? AND pp.archived_at IS NULL AND pl.archived_at IS "
      "NULL AND (? = 0 OR pl.id = ? OR pl.is_default = 1) ORDER BY (pl.id = ?) DESC, "
      "pl.is_default DESC, pl.id LIMIT 1",
      {productId, options.legacyIntent ? 1 : 0, chosen, chosen});
}

PosProductPrice priceOf(TransactionContext& tx, int64_t productId, const PosPriceOptions& options,
                        const std::string& base) {
  PosProductPrice result;
  const auto product = tx.getFirstAsync(
      "SELECT default_selling_price_minor, default_selling_price_currency, EXISTS (SELECT 1 FROM "
      "product_prices WHERE product_id = products.id) AS has_rows FROM products WHERE id = ?",
      {productId});
  // An unknown product comes back with no price and an empty source currency, not as an error.
  if (!product)
    return result;
  std::optional<int64_t> units;
  std::optional<std::string> currency;
  // The product's own price is used only when it is positive and, outside legacy intents, when the
  // product has no price rows at all. Archived rows count too, so a product whose list prices are
  // all archived ends up without a price.
  if (const auto price = orderedPrice(tx, productId, options)) {
    units = rows::integer(*price, "price_minor");
    currency = rows::optionalText(*price, "currency");
  } else if (rows::integer(*product, "default_selling_price_minor") > 0 &&
             (options.legacyIntent || !rows::flag(*product, "has_rows"))) {
    units = rows::integer(*product, "default_selling_price_minor");
  }
  result.sourceCurrency = currency.value_or(
      rows::optionalText(*product, "default_selling_price_currency").value_or(base));
  const std::string saleCurrency = normalizeMoneyCurrency(options.currency);
  // Zero is the same in every currency, so a free product needs no exchange rate and cannot fail
  // for lack of one.
  if (!units || *units == 0 || result.sourceCurrency == saleCurrency) {
    result.priceMinor = units;
    return result;
  }
  // Both rates lead to the base currency, and the conversion crosses through it. If both are
  // missing, only the source currency is reported.
  const auto fromRate =
      rateToBase(tx, result.sourceCurrency, base, options.day, options.legacyIntent);
  const auto toRate = rateToBase(tx, saleCurrency, base, options.day, options.legacyIntent);
  if (!fromRate || !toRate) {
    result.missingRate = std::make_pair(!fromRate ? result.sourceCurrency : saleCurrency, base);
    return result;
  }
  try {
    const std::string converted =
        convertUnitPrice(moneyToDecimalString(moneyFromUnits(*units, result.sourceCurrency)),
                         result.sourceCurrency, saleCurrency, *fromRate, *toRate);
    result.priceMinor = parseMoneyUnitPrice(converted, saleCurrency).units;
  } catch (const MoneyError&) {
    // Keeping the failure in the result lets the remaining products still be priced.
    result.invalid = true;
  }
  return result;
}

// Throws the text that belongs to the code; a code absent from the table serves as its own text.
// The string_view comparison matches characters, not pointer values.
[[noreturn]] void posFailure(const char* code) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"pos.checkout_price_list_unavailable",
       "The selected price list is not available at this register."},
      {"pos.checkout_sale_disallowed", "A product in the cart cannot be sold at this register."},
      {"pos.checkout_exchange_rate_required",
       "An exchange rate to the base currency is required on or before the sale day."},
      {"pos.checkout_price_or_unit_changed",
       "A product, its unit or its price changed. Review the cart and try again."},
  };
  for (const auto& [key, text] : kTexts) {
    if (std::string_view(key) == code)
      throw CatalogError(text, key);
  }
  throw CatalogError(code, code);
}

}  // namespace

std::map<int64_t, PosProductPrice> readPosProductPrices(TransactionContext& tx,
                                                        const std::vector<int64_t>& productIds,
                                                        const PosPriceOptions& options) {
  const std::string base = applicationCurrency(tx);
  std::map<int64_t, PosProductPrice> result;
  // A repeated product id is priced again but keeps a single map entry.
  for (int64_t productId : productIds)
    result[productId] = priceOf(tx, productId, options, base);
  return result;
}

std::optional<int64_t> resolvePosSalePriceList(
    TransactionContext& tx, int64_t registerId,
    const std::optional<std::optional<int64_t>>& priceListId) {
  const auto reg =
      tx.getFirstAsync("SELECT price_list_id FROM pos_registers WHERE id = ?", {registerId});
  if (!reg)
    posFailure("pos.checkout_price_list_unavailable");
  const std::optional<int64_t> registerDefault = rows::optionalInteger(*reg, "price_list_id");
  // The outer optional tells "not stated" from "stated as none": the first takes the register's
  // default, the second returns no list. The default is returned here without the active check
  // below.
  if (!priceListId)
    return registerDefault;
  if (!*priceListId)
    return std::nullopt;
  const int64_t wanted = **priceListId;
  // A register without a default compares unequal to any wanted id, so the additional lists then
  // decide.
  const bool offered = wanted == registerDefault ||
                       tx.getFirstAsync(
                           "SELECT 1 AS held FROM pos_register_additional_price_lists WHERE "
                           "register_id = ? AND price_list_id = ?",
                           {registerId, wanted});
  const bool active =
      tx.getFirstAsync("SELECT id FROM price_lists WHERE id = ? AND archived_at IS NULL", {wanted})
          .has_value();
  if (!offered || !active)
    posFailure("pos.checkout_price_list_unavailable");
  return wanted;
}

void assertPosProductsAllowSale(TransactionContext& tx, std::optional<int64_t> registerId,
                                const std::vector<int64_t>& productIds) {
  for (int64_t productId : productIds) {
    // Without a register, -1 stands in so that no disallowed category is meant to match, leaving
    // allow_sale to decide. An unknown product gives no row and passes here; pricePosCartLines
    // rejects it later.
    const auto row = tx.getFirstAsync(
        "SELECT p.allow_sale, EXISTS (SELECT 1 FROM pos_register_disallowed_categories d WHERE "
        "d.register_id = ? AND d.category_id = p.category_id) AS disallowed FROM products p "
        "WHERE p.id = ?",
        {registerId.value_or(-1), productId});
    if (row && (!rows::flag(*row, "allow_sale") || rows::flag(*row, "disallowed")))
      posFailure("pos.checkout_sale_disallowed");
  }
}

std::vector<PricedPosCartLine> pricePosCartLines(TransactionContext& tx,
                                                 std::optional<int64_t> registerId,
                                                 const std::vector<PosCartLine>& lines,
                                                 const PosPriceOptions& options) {
  std::vector<int64_t> ids;
  for (const PosCartLine& line : lines)
    ids.push_back(line.productId);
  // Runs before any pricing, so a disallowed product is reported ahead of a missing rate or price.
  assertPosProductsAllowSale(tx, registerId, ids);
  const std::map<int64_t, PosProductPrice> prices = readPosProductPrices(tx, ids, options);
  std::vector<PricedPosCartLine> priced;
  for (const PosCartLine& line : lines) {
    const auto row = tx.getFirstAsync(
        "SELECT p.name, u.id AS unit_id FROM products p JOIN units u ON u.id = p.selling_unit_id "
        "AND u.archived_at IS NULL WHERE p.id = ? AND p.archived_at IS NULL",
        {line.productId});
    // The lookup cannot miss, because the map was built from the ids of these same lines.
    const PosProductPrice& price = prices.at(line.productId);
    // Has to come before the next check: a missing rate also leaves priceMinor empty and would
    // otherwise be reported as a changed price.
    if (price.missingRate)
      posFailure("pos.checkout_exchange_rate_required");
    // Tests whether a price is present, not its value, so a price of 0 goes through.
    if (!row || !price.priceMinor || price.invalid)
      posFailure("pos.checkout_price_or_unit_changed");
    priced.push_back({line.productId, rows::text(*row, "name"), rows::integer(*row, "unit_id"),
                      *price.priceMinor});
  }
  return priced;
}

}  // namespace kestrova::app
