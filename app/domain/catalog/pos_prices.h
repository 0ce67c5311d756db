// Prices for a point-of-sale sale: the price of each product in the sale currency on the sale day,
// the sale's price list among those the register offers, and the pricing of cart lines.
// Reads inside the caller's transaction. Failures are CatalogError with the "pos.checkout_*"
// codes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct PosPriceOptions {
  std::optional<int64_t> priceListId;
  std::string currency;  // the sale currency
  std::string day;       // "YYYY-MM-DD"
  bool legacyIntent = false;
};

struct PosProductPrice {
  std::optional<int64_t> priceMinor;  // in the sale currency; nullopt: no price
  std::string sourceCurrency;
  bool invalid = false;  // a money error made the price unusable
  // When a rate to the base currency was missing: {from, to}.
  std::optional<std::pair<std::string, std::string>> missingRate;
};

std::map<int64_t, PosProductPrice> readPosProductPrices(TransactionContext& tx,
                                                        const std::vector<int64_t>& productIds,
                                                        const PosPriceOptions& options);

// Absent: the register's default list; null: no list; a list must be the register's default or one
// of its additional lists, and active (pos.checkout_price_list_unavailable).
std::optional<int64_t> resolvePosSalePriceList(
    TransactionContext& tx, int64_t registerId,
    const std::optional<std::optional<int64_t>>& priceListId);

struct PosCartLine {
  int64_t productId = 0;
};

struct PricedPosCartLine {
  int64_t productId = 0;
  std::string productName;
  int64_t unitId = 0;
  int64_t unitPriceMinor = 0;
};

// Every product must allow sale and lie outside the register's disallowed categories
// (pos.checkout_sale_disallowed); a missing rate fails pos.checkout_exchange_rate_required; a
// missing product, unit or price fails pos.checkout_price_or_unit_changed.
std::vector<PricedPosCartLine> pricePosCartLines(TransactionContext& tx,
                                                 std::optional<int64_t> registerId,
                                                 const std::vector<PosCartLine>& lines,
                                                 const PosPriceOptions& options);

// pos.checkout_sale_disallowed unless every product allows sale (and, with a register, lies
// outside its disallowed categories).
void assertPosProductsAllowSale(TransactionContext& tx, std::optional<int64_t> registerId,
                                const std::vector<int64_t>& productIds);

}  // namespace kestrova::app
