// The exact arithmetic of stock valuation (pure, thread-safe).
//
// Quantities are decimals (Quantity): the overloads on numbers take the decimals the numbers
// stand for (so 0.1 is 1/10), and every result is exact on those decimals.
#pragma once

#include <cstdint>

#include "app/domain/money/quantity.h"

namespace kestrova::app {

// Differences within this of zero are zero (stock tolerance of counts and checks).
inline constexpr double kStockTolerance = 0.000001;

// a - b on their decimals; a difference within 8 machine epsilons of max(|a|, |b|) is 0 (noise a
// number may already carry, as 0.30000000000000004 against 0.3).
double subtractQuantity(double a, double b);

// The part of cost (storage units) that taken of remaining units carries: cost when all is
// taken, else round(cost × taken ÷ remaining) half away from zero, exact on the decimal values.
// So taking 1 of 3 units worth 10000 takes 3333 and the last 2 of 2 take the remaining 6667.
// Fails InventoryAccountingError("invalid_carrying_cost", "Invalid inventory carrying cost") for
// a negative cost, a negative or non-finite quantity, remaining <= 0 or taken > remaining.
int64_t takeInventoryCost(int64_t cost, const Quantity& taken, const Quantity& remaining);
int64_t takeInventoryCost(int64_t cost, double taken, double remaining);

// The i-th share of total in a cumulative split: round(total × C(i) ÷ S) − round(total × C(i−1)
// ÷ S), so the shares always add up to total. S must be > 0 (else invalid_carrying_cost).
int64_t allocateInventoryAmount(int64_t total, const Quantity& previousCumulative,
                                const Quantity& cumulative, const Quantity& sum);
int64_t allocateInventoryAmount(int64_t total, double previousCumulative, double cumulative,
                                double sum);

}  // namespace kestrova::app
