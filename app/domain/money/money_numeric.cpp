/*
 * Does money arithmetic on doubles and integer storage units by turning the operands into exact
 * Ratios and rounding only the result of each operation. Amounts are scaled to storage units as
 * they enter, and roundUnits brings a product or quotient back to an integer. fromMinorUnits is
 * the way back to a double. The two normalize functions settle which exchange rate applies to a
 * pair of currencies.
 */
#include "app/domain/money/money_numeric.h"

#include <cmath>
#include <cstdlib>

#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

[[noreturn]] void failNumeric(MoneyErrorCode code) {
  throw MoneyError(code);
}

// A ratio of storage units rounded half away from zero to a multiple of the precision's step.
int64_t roundUnits(const Ratio& units, int precision) {
  return quantizeRatio(units, precision, Rounding::HalfAwayFromZero);
}

// Only the numerator is scaled, which keeps the value exact: 1.005 is 1005/1000 and becomes
// 10050000/1000, that is 10050 units.
Ratio amountUnits(double amount) {
  Ratio value = decimalRatio(amount);
  value.numerator *= kMoneyStorageScale;
  return value;
}

// NaN compares false with "<= 0", so the finiteness test is what stops it. Rejecting zero here
// also means divideMinorUnits cannot divide by zero.
Ratio positiveRate(double rate) {
  if (!std::isfinite(rate) || rate <= 0)
    failNumeric(MoneyErrorCode::InvalidRate);
  return decimalRatio(rate);
}

Ratio unitsRatio(int64_t units) {
  assertSafeMoneyUnits(units);
  return Ratio{mpz_class(static_cast<long>(units)), 1};
}

}  // namespace

int64_t toMinorUnits(double amount) {
  return roundUnits(amountUnits(amount), kMoneyStorageDecimals);
}

double fromMinorUnits(int64_t units) {
  assertSafeMoneyUnits(units);
  // Division of two exactly represented integers gives the double nearest to the decimal.
  const double amount = static_cast<double>(units) / static_cast<double>(kMoneyStorageScale);
  // The double is accepted only if it leads back to the same units, so a value that a double
  // cannot hold to four decimals fails instead of coming out slightly off.
  if (toMinorUnits(amount) != units)
    failNumeric(MoneyErrorCode::UnsafeAmount);
  return amount + 0.0;  // -0 becomes 0
}

// Rounds straight from the exact amount, not from units already rounded to four decimals. At
// precision 2, 1.004996 is 10049.96 units and gives 10000; rounding to 10050 first would give
// 10100.
int64_t toPostedMinorUnits(double amount, int precision) {
  return roundUnits(amountUnits(amount), precision);
}

double roundMoneyAmount(double amount, int precision) {
  return fromMinorUnits(toPostedMinorUnits(amount, precision));
}

int64_t convertMinorUnits(int64_t units, double rate, int precision) {
  return roundUnits(multiplyRatios(unitsRatio(units), positiveRate(rate)), precision);
}

// The quotient stays a fraction until it is rounded: 10000 units at rate 3 are 10000/3, which
// gives 3300 at precision 2.
int64_t divideMinorUnits(int64_t units, double rate, int precision) {
  return roundUnits(divideRatios(unitsRatio(units), positiveRate(rate)), precision);
}

int64_t multiplyMinorUnitsByQuantity(int64_t units, double quantity, int precision) {
  if (!std::isfinite(quantity) || quantity < 0)
    failNumeric(MoneyErrorCode::InvalidQuantity);
  return roundUnits(multiplyRatios(unitsRatio(units), decimalRatio(quantity)), precision);
}

// Rounds twice: the amount to whole storage units, then the converted value to two decimals.
double toBaseAmount(double amount, double rate) {
  return fromMinorUnits(convertMinorUnits(toMinorUnits(amount), rate, kDefaultPostingPrecision));
}

MoneyConversionInput normalizeMoneyConversion(const MoneyConversionInput& input) {
  MoneyConversionInput result = input;
  // For equal currencies the given rate is overwritten without being checked.
  if (normalizeMoneyCurrency(input.currency) == normalizeMoneyCurrency(input.baseCurrency)) {
    result.exchangeRate = 1.0;
    return result;
  }
  if (!input.exchangeRate || !std::isfinite(*input.exchangeRate) || *input.exchangeRate <= 0)
    throw ExchangeRateError("Exchange rate must be greater than 0");
  return result;
}

Ratio normalizeRateToBase(const RateToBaseInput& input) {
  const std::string transaction = normalizeMoneyCurrency(input.transactionCurrency);
  const std::string base = normalizeMoneyCurrency(input.baseCurrency);
  // Equal currencies return before the entered rate and its direction are looked at, so neither
  // can fail here.
  if (transaction == base)
    return Ratio{1, 1};
  if (!std::isfinite(input.enteredRate) || input.enteredRate <= 0)
    throw ExchangeRateError("Exchange rate must be positive");
  const std::string from = normalizeMoneyCurrency(input.rateFromCurrency);
  const std::string to = normalizeMoneyCurrency(input.rateToCurrency);
  const Ratio rate = decimalRatio(input.enteredRate);
  if (from == transaction && to == base)
    return rate;
  // The reciprocal is exact: an entered 3.75 is 375/100 and becomes 100/375.
  if (from == base && to == transaction)
    return reciprocal(rate);
  throw ExchangeRateError("Exchange rate direction does not match transaction/base currencies");
}

}  // namespace kestrova::app
