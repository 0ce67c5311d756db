#include "app/domain/money/money.h"

#include <cmath>

#include "app/domain/money/currency.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

[[noreturn]] void fail(MoneyErrorCode code) {
  throw MoneyError(code);
}

static_assert(sizeof(long) == sizeof(int64_t), "GMP's signed long must hold storage units");

mpz_class toMpz(int64_t value) {
  return mpz_class(static_cast<long>(value));
}

mpz_class quantumOf(int precision) {
  assertMoneyPrecision(precision);
  mpz_class step;
  mpz_ui_pow_ui(step.get_mpz_t(), 10,
                static_cast<unsigned long>(kMoneyStorageDecimals - precision));
  return step;
}

// units × ratio, rounded to a multiple of the precision's step.
int64_t roundToPrecision(const Ratio& unitsRatio, int precision, Rounding rounding) {
  const mpz_class step = quantumOf(precision);
  const mpz_class steps = roundRatio(unitsRatio.numerator, unitsRatio.denominator * step, rounding);
  return safeMoneyUnits(steps * step);
}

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
  if (!std::isfinite(units) || std::trunc(units) != units || std::fabs(units) > kMaxMoneyUnits)
    fail(MoneyErrorCode::UnsafeAmount);
  return static_cast<int64_t>(units) + 0;  // -0 becomes 0
}

void assertSafeMoneyUnits(int64_t units) {
  if (units > kMaxMoneyUnits || units < -kMaxMoneyUnits)
    fail(MoneyErrorCode::UnsafeAmount);
}

int64_t sumMinorUnits(const std::vector<int64_t>& units) {
  mpz_class total;
  for (int64_t value : units) {
    assertSafeMoneyUnits(value);
    total += toMpz(value);
  }
  return safeMoneyUnits(total);
}

void assertMoney(const Money& money) {
  if (money.scale != kMoneyStorageDecimals)
    fail(MoneyErrorCode::ScaleMismatch);
  assertSafeMoneyUnits(money.units);
  if (!isValidCurrencyCode(money.currency) ||
      normalizeMoneyCurrency(money.currency) != money.currency)
    fail(MoneyErrorCode::InvalidCurrency);
}

Money moneyFromUnits(int64_t units, std::string_view currency) {
  assertSafeMoneyUnits(units);
  return Money{units, normalizeMoneyCurrency(currency), kMoneyStorageDecimals};
}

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

Money parseMoneyAmount(std::string_view text, std::string_view currency,
                       const MoneyTextOptions& options) {
  const CurrencyMetadata metadata = getCurrencyMetadata(currency);
  const Ratio value = decimalRatio(normalizeMoneyInput(text, options));
  const Money money{storageUnitsOf(value), metadata.code, kMoneyStorageDecimals};
  return quantizeMoney(money, metadata.accountingPrecision, Rounding::Reject);
}

Money parseMoneyUnitPrice(std::string_view text, std::string_view currency,
                          const MoneyTextOptions& options) {
  const CurrencyMetadata metadata = getCurrencyMetadata(currency);
  const Ratio value = decimalRatio(normalizeMoneyInput(text, options));
  return Money{storageUnitsOf(value), metadata.code, kMoneyStorageDecimals};
}

Money quantizeMoney(const Money& money, int precision, Rounding rounding) {
  assertMoney(money);
  return Money{roundToPrecision(Ratio{toMpz(money.units), 1}, precision, rounding), money.currency,
               kMoneyStorageDecimals};
}

Money postMoneyAmount(const Money& money) {
  assertMoney(money);
  return quantizeMoney(money, postingPrecision(money.currency), Rounding::HalfAwayFromZero);
}

std::string moneyToDecimalString(const Money& money, int decimals) {
  assertMoney(money);
  assertMoneyPrecision(decimals);
  const int64_t step = quantumOf(decimals).get_si();
  if (money.units % step != 0)
    fail(MoneyErrorCode::PrecisionExceeded);
  const uint64_t magnitude =
      money.units < 0 ? static_cast<uint64_t>(-money.units) : static_cast<uint64_t>(money.units);
  std::string text = money.units < 0 ? "-" : "";
  text += std::to_string(magnitude / kMoneyStorageScale);
  if (decimals > 0) {
    std::string fraction = std::to_string(magnitude % kMoneyStorageScale);
    fraction.insert(0, static_cast<size_t>(kMoneyStorageDecimals) - fraction.size(), '0');
    text += "." + fraction.substr(0, static_cast<size_t>(decimals));
  }
  return text;
}

Money sumMoneyAmounts(std::string_view currency, const std::vector<Money>& amounts) {
  const std::string code = normalizeMoneyCurrency(currency);
  mpz_class total;
  for (const Money& amount : amounts) {
    assertMoney(amount);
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
  if (ratioSign(factor) < 0)
    fail(MoneyErrorCode::InvalidQuantity);
  const Ratio product = multiplyRatios(Ratio{toMpz(money.units), 1}, factor);
  return Money{roundToPrecision(product, precision, Rounding::HalfAwayFromZero), money.currency,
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
  if (conversion.direction != ConversionDirection::SourceToTarget &&
      conversion.direction != ConversionDirection::TargetToSource)
    fail(MoneyErrorCode::InvalidRate);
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
  const Ratio converted = conversion.direction == ConversionDirection::SourceToTarget
                              ? multiplyRatios(units, rate)
                              : divideRatios(units, rate);
  return Money{roundToPrecision(converted, target.accountingPrecision, Rounding::HalfAwayFromZero),
               target.code, kMoneyStorageDecimals};
}

int64_t rescaleMoneyUnits(int64_t units, int fromPrecision, int toPrecision, Rounding rounding) {
  assertSafeMoneyUnits(units);
  assertMoneyPrecision(fromPrecision);
  assertMoneyPrecision(toPrecision);
  mpz_class factor;
  if (toPrecision >= fromPrecision) {
    mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(toPrecision - fromPrecision));
    return safeMoneyUnits(toMpz(units) * factor);
  }
  mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(fromPrecision - toPrecision));
  return safeMoneyUnits(roundRatio(toMpz(units), factor, rounding));
}

}  // namespace kestrova::app
