/*
 * Turns quantities and amounts into exact ratios and rounds only the final share, so splitting a
 * cost leaves no drift. Any quantity or sum that cannot carry a cost is refused through one shared
 * error.
 */
#include "app/domain/inventory/cost_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/money/ratio.h"

namespace kestrova::app {
namespace {

[[noreturn]] void invalidCarryingCost() {
  throw InventoryAccountingError("invalid_carrying_cost", "Invalid inventory carrying cost");
}

int64_t roundedShare(int64_t amount, const Ratio& part, const Ratio& whole) {
  const Ratio share = divideRatios(multiplyRatios(Ratio{mpz_class(amount), 1}, part), whole);
  return roundRatio(share, Rounding::HalfAwayFromZero).get_si();
}

}  // namespace

// For example 0.3 - 0.1 gives 0.19999999999999998; subtracting 0.2 from that returns 0, not a tiny
// negative quantity.
double subtractQuantity(double a, double b) {
  const double difference = a - b;
  const double scale = std::max(std::fabs(a), std::fabs(b));
  if (std::fabs(difference) <= 8 * std::numeric_limits<double>::epsilon() * scale)
    return 0;
  return difference;
}

int64_t takeInventoryCost(int64_t cost, double taken, double remaining) {
  if (cost < 0 || !std::isfinite(taken) || !std::isfinite(remaining) || taken < 0 ||
      remaining <= 0 || subtractQuantity(remaining, taken) < 0)
    invalidCarryingCost();
  // The last take gets the whole cost unrounded, so no minor unit stays behind on an empty layer.
  if (subtractQuantity(remaining, taken) == 0)
    return cost;
  return roundedShare(cost, decimalRatio(taken), decimalRatio(remaining));
}

// Splitting 100 over three equal parts gives running totals 33, 67 and 100, so shares 33, 34 and
// 33.
int64_t allocateInventoryAmount(int64_t total, double previousCumulative, double cumulative,
                                double sum) {
  if (!(sum > 0))
    invalidCarryingCost();
  const Ratio whole = decimalRatio(sum);
  return roundedShare(total, decimalRatio(cumulative), whole) -
         roundedShare(total, decimalRatio(previousCumulative), whole);
}

}  // namespace kestrova::app
