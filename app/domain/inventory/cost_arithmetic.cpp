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

Quantity quantityOf(double value) {
  if (!std::isfinite(value))
    invalidCarryingCost();
  return Quantity::fromNumber(value);
}

int64_t roundedShare(int64_t amount, const Ratio& part, const Ratio& whole) {
  const Ratio share = divideRatios(multiplyRatios(Ratio{mpz_class(amount), 1}, part), whole);
  return roundRatio(share, Rounding::HalfAwayFromZero).get_si();
}

}  // namespace

double subtractQuantity(double a, double b) {
  const double scale = std::max(std::fabs(a), std::fabs(b));
  if (std::fabs(a - b) <= 8 * std::numeric_limits<double>::epsilon() * scale)
    return 0;
  return (quantityOf(a) - quantityOf(b)).toNumber();
}

int64_t takeInventoryCost(int64_t cost, const Quantity& taken, const Quantity& remaining) {
  if (cost < 0 || taken.sign() < 0 || remaining.sign() <= 0 || taken > remaining)
    invalidCarryingCost();
  if (taken == remaining)
    return cost;
  if (taken.isZero() || cost == 0)
    return 0;
  return roundedShare(cost, taken.ratio(), remaining.ratio());
}

int64_t takeInventoryCost(int64_t cost, double taken, double remaining) {
  return takeInventoryCost(cost, quantityOf(taken), quantityOf(remaining));
}

int64_t allocateInventoryAmount(int64_t total, const Quantity& previousCumulative,
                                const Quantity& cumulative, const Quantity& sum) {
  if (sum.sign() <= 0)
    invalidCarryingCost();
  const Ratio whole = sum.ratio();
  return roundedShare(total, cumulative.ratio(), whole) -
         roundedShare(total, previousCumulative.ratio(), whole);
}

int64_t allocateInventoryAmount(int64_t total, double previousCumulative, double cumulative,
                                double sum) {
  if (!(sum > 0))
    invalidCarryingCost();
  return allocateInventoryAmount(total, quantityOf(previousCumulative), quantityOf(cumulative),
                                 quantityOf(sum));
}

}  // namespace kestrova::app
