/*
 * Computes with money as whole counts of ten-thousandths of a currency unit, rounding only at
 * explicit steps and throwing MoneyError instead of wrapping. Typed text, amounts to quantize and
 * rates first try 128-bit integer arithmetic through SmallDecimal; typed text and rates that do
 * not fit there start again as exact GMP ratios. Both routes end in a range check, safeUnits or
 * safeMoneyUnits, before narrowing to int64_t. Functions taking a Money call assertMoney before
 * using it, so later steps can rely on bounded units and a well-formed currency code. The
 * functions hold no shared mutable state.
 */
#include "app/domain/money/money.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/domain/money/currency.h"
#include "app/domain/money/money_error.h"
#include "app/domain/money/small_decimal.h"
#include "base/js_number.h"

namespace kestrova::app {
namespace {

// The noreturn mark lets value-returning functions such as parseConversionDirection end in a call
// to this without a return statement.
[[noreturn]] void fail(MoneyErrorCode code) {
  throw MoneyError(code);
}

// toMpz and get_si pass through long, so where long is 32 bits, as on 64-bit Windows, amounts
// would be cut without an error.
static_assert(sizeof(long) == sizeof(int64_t), "GMP's signed long must hold storage units");

mpz_class toMpz(int64_t value) {
  return mpz_class(static_cast<long>(value));
}

mpz_class quantumOf(int precision) {
  // Must come before the subtraction below: a precision of 5 would give -1, which turns into an
  // enormous unsigned exponent.
  assertMoneyPrecision(precision);
  mpz_class step;
  mpz_ui_pow_ui(step.get_mpz_t(), 10,
                static_cast<unsigned long>(kMoneyStorageDecimals - precision));
  return step;
}

// 10^(4 − precision) without touching GMP (the integer paths call this for every amount).
int64_t stepOf(int precision) {
  assertMoneyPrecision(precision);
  static constexpr int64_t kSteps[] = {10000, 1000, 100, 10, 1};
  return kSteps[precision];
}

// Takes 128 bits so that a product too large for int64_t is still compared at its true value
// before narrowing.
int64_t safeUnits(__int128 units) {
  if (units > kMaxMoneyUnits || units < -kMaxMoneyUnits)
    fail(MoneyErrorCode::UnsafeAmount);
  return static_cast<int64_t>(units);
}

// The rate as a small decimal when the fast path can take it exactly.
std::optional<SmallDecimal> smallRate(const DecimalInput& rate) {
  // An empty result is no verdict on the rate: convertMoneyAmount then takes the ratio path, which
  // decides whether the rate is invalid. A Ratio always goes that way. A double is read through
  // its printed text, so 0.1 counts as one tenth and not as its binary neighbour.
  if (const auto* text = std::get_if<std::string>(&rate))
    return parseSmallDecimal(*text);
  if (const auto* number = std::get_if<double>(&rate))
    return std::isfinite(*number) ? parseSmallDecimal(formatJsNumber(*number)) : std::nullopt;
  return std::nullopt;
}

// Storage units of typed text on the integer path: plain ASCII decimals only (anything with
// grouping, Arabic-Indic digits, spaces or more digits goes through normalisation and GMP).
std::optional<int64_t> smallTypedUnits(std::string_view text) {
  const std::optional<SmallDecimal> value = parseSmallDecimal(text);
  if (!value)
    return std::nullopt;
  // Scaling precedes the division so no digits are lost: 12.34 becomes 123400 units. Reject
  // refuses a value that would need rounding.
  const std::optional<__int128> units =
      roundSmallRatio(static_cast<__int128>(value->numerator) * kMoneyStorageScale,
                      value->denominator, 1, Rounding::Reject);
  return units ? std::optional<int64_t>(safeUnits(*units)) : std::nullopt;
}

}  // namespace

int64_t quantizeRatio(const Ratio& units, int precision, Rounding rounding) {
  const mpz_class step = quantumOf(precision);
  // Rounds to a whole number of steps, then scales back to storage units. With 12345 units at
  // precision 2 the step is 100, so 123.45 steps round half away to 123 and the result is 12300.
  const mpz_class steps = roundRatio(units.numerator, units.denominator * step, rounding);
  return safeMoneyUnits(steps * step);
}

namespace {

// Storage units of a decimal value at full storage precision.
int64_t storageUnitsOf(const Ratio& value) {
  return safeMoneyUnits(
      roundRatio(value.numerator * kMoneyStorageScale, value.denominator, Rounding::Reject));
}

}  // namespace

int64_t safeMoneyUnits(const mpz_class& units) {
  if (units > kMaxMoneyUnits || units < -kMaxMoneyUnits)
    fail(MoneyErrorCode::UnsafeAmount);
  return units.get_si();
}

int64_t assertSafeMoneyUnits(double units) {
  // The checks must precede the cast, because converting NaN, an infinity or an out-of-range
  // double to an integer is undefined behaviour.
  if (!std::isfinite(units) || std::trunc(units) != units || std::fabs(units) > kMaxMoneyUnits)
    fail(MoneyErrorCode::UnsafeAmount);
  return static_cast<int64_t>(units) + 0;  // -0 becomes 0
}

void assertSafeMoneyUnits(int64_t units) {
  if (units > kMaxMoneyUnits || units < -kMaxMoneyUnits)
    fail(MoneyErrorCode::UnsafeAmount);
}

int64_t sumMinorUnits(const std::vector<int64_t>& units) {
  // The total is unbounded, so only the final sum has to be in range: the maximum twice and its
  // negative once still succeeds. An empty list gives 0.
  mpz_class total;
  for (int64_t value : units) {
    assertSafeMoneyUnits(value);
    total += toMpz(value);
  }
  return safeMoneyUnits(total);
}

void assertMoney(const Money& money) {
  // The order of the checks decides which code is reported when several things are wrong: scale,
  // then units, then currency.
  if (money.scale != kMoneyStorageDecimals)
    fail(MoneyErrorCode::ScaleMismatch);
  assertSafeMoneyUnits(money.units);
  // A currency normalises to itself exactly when it is three upper-case letters.
  const std::string& code = money.currency;
  if (code.size() != 3 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    fail(MoneyErrorCode::InvalidCurrency);
}

Money moneyFromUnits(int64_t units, std::string_view currency) {
  assertSafeMoneyUnits(units);
  return Money{units, normalizeMoneyCurrency(currency), kMoneyStorageDecimals};
}

// Callers choose the error: moneyFromDecimal lets a failure through as it is, while
// multiplyMoneyByQuantity and convertMoneyAmount replace it with their own code.
Ratio decimalInputRatio(const DecimalInput& value) {
  if (const auto* text = std::get_if<std::string>(&value))
    return decimalRatio(*text);
  if (const auto* number = std::get_if<double>(&value))
    return decimalRatio(*number);
  const Ratio& ratio = std::get<Ratio>(value);
  return decimalRatio(ratio.numerator, ratio.denominator);
}

Money moneyFromDecimal(const DecimalInput& value, std::string_view currency) {
  const std::string code = normalizeMoneyCurrency(currency);
  return Money{storageUnitsOf(decimalInputRatio(value)), code, kMoneyStorageDecimals};
}

namespace {

int64_t typedUnits(std::string_view text, const MoneyTextOptions& options) {
  // With "," as the decimal separator a "." groups digits, so only "." texts take the fast path.
  if (options.decimalSeparator == '.') {
    if (const std::optional<int64_t> units = smallTypedUnits(text))
      return *units;
  }
  return storageUnitsOf(decimalRatio(normalizeMoneyInput(text, options)));
}

}  // namespace

Money parseMoneyAmount(std::string_view text, std::string_view currency,
                       const MoneyTextOptions& options) {
  const CurrencyMetadata metadata = getCurrencyMetadata(currency);
  const Money money{typedUnits(text, options), metadata.code, kMoneyStorageDecimals};
  // Text is first read at full storage precision, then held to the currency. At precision 2,
  // "1.230" gives 12300 units and passes, but "1.234" gives 12340, no multiple of 100, and fails.
  return quantizeMoney(money, metadata.accountingPrecision, Rounding::Reject);
}

Money parseMoneyUnitPrice(std::string_view text, std::string_view currency,
                          const MoneyTextOptions& options) {
  const CurrencyMetadata metadata = getCurrencyMetadata(currency);
  return Money{typedUnits(text, options), metadata.code, kMoneyStorageDecimals};
}

Money quantizeMoney(const Money& money, int precision, Rounding rounding) {
  assertMoney(money);
  // Safe units and a step of at most 10^4 always fit the integer path.
  const __int128 units = *roundSmallRatio(money.units, 1, stepOf(precision), rounding);
  // Rounding away from zero can push a valid amount past the limit: 9007199254740991 at precision
  // 2 rounds to 9007199254741000 and fails here.
  return Money{safeUnits(units), money.currency, kMoneyStorageDecimals};
}

Money postMoneyAmount(const Money& money) {
  // Checked before the precision lookup, so a malformed currency is reported by assertMoney first.
  assertMoney(money);
  return quantizeMoney(money, postingPrecision(money.currency), Rounding::HalfAwayFromZero);
}

std::string moneyToDecimalString(const Money& money, int decimals) {
  assertMoney(money);
  assertMoneyPrecision(decimals);
  const int64_t step = quantumOf(decimals).get_si();
  // Refuses to drop non-zero digits; this is what makes cutting the fraction below lossless.
  if (money.units % step != 0)
    fail(MoneyErrorCode::PrecisionExceeded);
  const uint64_t magnitude =
      money.units < 0 ? static_cast<uint64_t>(-money.units) : static_cast<uint64_t>(money.units);
  // Digits are written with snprintf: GCC 12 at -O3 warns falsely (-Wrestrict) on string "+".
  char buffer[48];
  const int written =
      std::snprintf(buffer, sizeof buffer, "%s%llu", money.units < 0 ? "-" : "",
                    static_cast<unsigned long long>(magnitude / kMoneyStorageScale));
  std::string text(buffer, static_cast<size_t>(written));
  if (decimals > 0) {
    std::snprintf(buffer, sizeof buffer, ".%04llu",
                  static_cast<unsigned long long>(magnitude % kMoneyStorageScale));
    // The buffer holds the point and four digits, of which the point and the first `decimals` are
    // kept. For 12345600 units at 2 decimals, "1234" and ".5600" give "1234.56".
    text.append(buffer, static_cast<size_t>(decimals) + 1);
  }
  return text;
}

Money sumMoneyAmounts(std::string_view currency, const std::vector<Money>& amounts) {
  const std::string code = normalizeMoneyCurrency(currency);
  mpz_class total;
  for (const Money& amount : amounts) {
    assertMoney(amount);
    // The code was normalised above and assertMoney admits only upper-case codes, so plain string
    // comparison is enough.
    if (amount.currency != code)
      fail(MoneyErrorCode::CurrencyMismatch);
    total += toMpz(amount.units);
  }
  return Money{safeMoneyUnits(total), code, kMoneyStorageDecimals};
}

Money multiplyMoneyByQuantity(const Money& money, const DecimalInput& quantity, int precision) {
  assertMoney(money);
  assertMoneyPrecision(precision);
  Ratio factor;
  try {
    factor = decimalInputRatio(quantity);
  } catch (const MoneyError&) {
    fail(MoneyErrorCode::InvalidQuantity);
  }
  // Zero is allowed and gives a zero amount.
  if (ratioSign(factor) < 0)
    fail(MoneyErrorCode::InvalidQuantity);
  const Ratio product = multiplyRatios(Ratio{toMpz(money.units), 1}, factor);
  // The product stays exact until this single rounding: 10500 units times 0.5 is 5250, which at
  // precision 2 is 52.5 steps and becomes 5300.
  return Money{quantizeRatio(product, precision, Rounding::HalfAwayFromZero), money.currency,
               kMoneyStorageDecimals};
}

ConversionDirection parseConversionDirection(std::string_view text) {
  if (text == "source-to-target")
    return ConversionDirection::SourceToTarget;
  if (text == "target-to-source")
    return ConversionDirection::TargetToSource;
  fail(MoneyErrorCode::InvalidRate);
}

Money convertMoneyAmount(const MoneyConversion& conversion) {
  assertMoney(conversion.amount);
  const CurrencyMetadata target = getCurrencyMetadata(conversion.targetCurrency);
  // An enum can hold a value outside its enumerators through a cast; without this check it would
  // be treated as a multiplication.
  if (conversion.direction != ConversionDirection::SourceToTarget &&
      conversion.direction != ConversionDirection::TargetToSource)
    fail(MoneyErrorCode::InvalidRate);
  const bool divide = conversion.direction == ConversionDirection::TargetToSource;
  if (const std::optional<SmallDecimal> small = smallRate(conversion.rate)) {
    // These two checks repeat those of the ratio path below, so a rate fails alike on either path.
    // Rejecting zero also keeps it from becoming the divisor when dividing.
    if (small->numerator <= 0)
      fail(MoneyErrorCode::InvalidRate);
    if (target.code == conversion.amount.currency && small->numerator != small->denominator)
      fail(MoneyErrorCode::InvalidRate);
    const __int128 units = conversion.amount.units;
    // Dividing by the rate swaps its numerator and denominator. With 1000000 units, rate 1.25 and
    // target precision 2, multiplying gives 1250000 and dividing 800000.
    const std::optional<__int128> converted =
        divide ? roundSmallRatio(units * small->denominator, small->numerator,
                                 stepOf(target.accountingPrecision), Rounding::HalfAwayFromZero)
               : roundSmallRatio(units * small->numerator, small->denominator,
                                 stepOf(target.accountingPrecision), Rounding::HalfAwayFromZero);
    // Without a result, the conversion starts over from the original amount and rate, so nothing
    // rounded is carried across.
    if (converted)
      return Money{safeUnits(*converted), target.code, kMoneyStorageDecimals};
  }
  Ratio rate;
  try {
    rate = decimalInputRatio(conversion.rate);
  } catch (const MoneyError&) {
    fail(MoneyErrorCode::InvalidRate);
  }
  if (ratioSign(rate) <= 0)
    fail(MoneyErrorCode::InvalidRate);
  if (target.code == conversion.amount.currency && !ratioEquals(rate, Ratio{1, 1}))
    fail(MoneyErrorCode::InvalidRate);
  const Ratio units{toMpz(conversion.amount.units), 1};
  const Ratio converted = divide ? divideRatios(units, rate) : multiplyRatios(units, rate);
  return Money{quantizeRatio(converted, target.accountingPrecision, Rounding::HalfAwayFromZero),
               target.code, kMoneyStorageDecimals};
}

int64_t rescaleMoneyUnits(int64_t units, int fromPrecision, int toPrecision, Rounding rounding) {
  assertSafeMoneyUnits(units);
  assertMoneyPrecision(fromPrecision);
  assertMoneyPrecision(toPrecision);
  mpz_class factor;
  // Moving to an equal or finer precision is a plain multiplication, so `rounding` has no effect
  // here; the range check catches growth past the limit.
  if (toPrecision >= fromPrecision) {
    mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(toPrecision - fromPrecision));
    return safeMoneyUnits(toMpz(units) * factor);
  }
  mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(fromPrecision - toPrecision));
  // The result counts units of the new precision, unlike quantizeRatio, which stays in storage
  // units. From 4 to 2, 12345 becomes 123 half away from zero, and fails under the default Reject.
  return safeMoneyUnits(roundRatio(toMpz(units), factor, rounding));
}

}  // namespace kestrova::app
