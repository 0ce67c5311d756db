// The selling price of a product for a document, and unit prices converted between currencies.
// Pure reads inside the caller's transaction (resolve) and pure arithmetic (convert).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/money/money.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct SellingPriceDetails {
  std::optional<std::string> price;  // decimal text at storage scale; nullopt when missing
  std::optional<int64_t> priceMinor;
  std::optional<std::string> currency;
  std::string source;  // "selected", "default" or "missing"
  bool usedFallback = false;
};

// The price on the chosen list ("selected"); else the price on the default list, else the
// product's legacy default selling price ("default", usedFallback when a list had been chosen);
// else "missing".
SellingPriceDetails resolveProductSellingPriceDetails(TransactionContext& tx, int64_t productId,
                                                      std::optional<int64_t> priceListId);

// The unit price of from in to: unchanged for the same currency; else round half away from zero
// of units × fromRate ÷ toRate on integers, as a decimal of to. Rates are the value of one unit of
// each currency in the base currency; either ≤ 0 fails CatalogError "Missing price exchange
// rate". A price that is not a unit price of from fails MoneyError.
std::string convertUnitPrice(std::string_view price, std::string_view from, std::string_view to,
                             const DecimalInput& fromRate, const DecimalInput& toRate);

}  // namespace kestrova::app
