#include "app/domain/money/ratio.h"

#include <cmath>
#include <optional>

#include "app/domain/money/money_error.h"
#include "base/js_number.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

[[noreturn]] void invalidRatioAmount() {
  throw MoneyError(MoneyErrorCode::InvalidAmount);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a run of digits starting at position; returns them (possibly empty) and moves position.
std::string_view readDigits(std::string_view text, size_t& position) {
  const size_t start = position;
  while (position < text.size() && isDigit(text[position]))
    ++position;
  return text.substr(start, position - start);
}

mpz_class powerOfTen(unsigned long exponent) {
  mpz_class result;
  mpz_ui_pow_ui(result.get_mpz_t(), 10, exponent);
  return result;
}

// The sign is dropped first, since get_str would add a minus to the count.
size_t digitCount(const mpz_class& value) {
  return value == 0 ? 1 : mpz_class(abs(value)).get_str().size();
}

}  // namespace

Ratio decimalRatio(std::string_view input) {
  const std::string_view text = trimAscii(input);
  if (text.empty() || text.size() > kMaxDecimalTextLength)
    invalidRatioAmount();
  size_t position = 0;
  bool negative = false;
  if (text[position] == '+' || text[position] == '-') {
    negative = text[position] == '-';
    ++position;
  }
  const std::string_view integerDigits = readDigits(text, position);
  std::string_view fractionDigits;
  if (position < text.size() && text[position] == '.') {
    ++position;
    fractionDigits = readDigits(text, position);
    // A point needs a digit after it, so "5." fails, while ".5" passes with an empty integer part.
    if (fractionDigits.empty())
      invalidRatioAmount();
  } else if (integerDigits.empty()) {
    invalidRatioAmount();
  }
  long exponent = 0;
  if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
    ++position;
    bool negativeExponent = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
      negativeExponent = text[position] == '-';
      ++position;
    }
    const std::string_view exponentDigits = readDigits(text, position);
    if (exponentDigits.empty())
      invalidRatioAmount();
    for (char digit : exponentDigits) {
      exponent = exponent * 10 + (digit - '0');
      // Checked after each digit, so a long exponent fails before it can overflow and the power of
      // ten computed below stays bounded.
      if (exponent > kMaxDecimalExponent)
        invalidRatioAmount();
    }
    if (negativeExponent)
      exponent = -exponent;
  }
  // Leftover characters, such as a second point or an inner space, make the whole text invalid.
  if (position != text.size())
    invalidRatioAmount();

  Ratio ratio;
  // The digits are joined without the point. The base must be given, because GMP's default reads a
  // leading zero as octal: "0.10" joins to "010", which has to mean 10 and not 8.
  ratio.numerator = mpz_class(std::string(integerDigits) + std::string(fractionDigits), 10);
  if (negative)
    ratio.numerator = -ratio.numerator;
  // Counts the fraction digits less the exponent. "1.25e1" has scale 2 - 1 = 1 and gives 125/10;
  // "1.5e3" has 1 - 3 = -2, so 15 is multiplied by 100 over a denominator of 1.
  const long scale = static_cast<long>(fractionDigits.size()) - exponent;
  if (scale >= 0) {
    ratio.denominator = powerOfTen(static_cast<unsigned long>(scale));
  } else {
    ratio.numerator *= powerOfTen(static_cast<unsigned long>(-scale));
    ratio.denominator = 1;
  }
  return ratio;
}

// JavaScript prints very large and very small numbers with an exponent, so 1e-7 takes the exponent
// branch of the text parser and 1e200 fails its limit.
Ratio decimalRatio(double value) {
  if (!std::isfinite(value))
    invalidRatioAmount();
  return decimalRatio(formatJsNumber(value));
}

// The digit limit holds for given pairs only; products and quotients of ratios may grow past it.
Ratio decimalRatio(const mpz_class& numerator, const mpz_class& denominator) {
  if (denominator <= 0 || digitCount(numerator) > kMaxRatioDigits ||
      digitCount(denominator) > kMaxRatioDigits)
    invalidRatioAmount();
  return Ratio{numerator, denominator};
}

mpz_class roundRatio(const mpz_class& numerator, const mpz_class& denominator, Rounding rounding) {
  if (denominator <= 0)
    invalidRatioAmount();
  // Rounding the magnitude and restoring the sign at the end sends halves away from zero on both
  // sides. For -5/2 the quotient is 2 and the remainder 1; 2 * 1 >= 2 raises it to 3, and the
  // result is -3.
  const mpz_class magnitude = abs(numerator);
  mpz_class quotient;
  mpz_class remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), magnitude.get_mpz_t(),
              denominator.get_mpz_t());
  if (rounding == Rounding::Reject) {
    if (remainder != 0)
      throw MoneyError(MoneyErrorCode::PrecisionExceeded);
  } else if (2 * remainder >= denominator) {
    quotient += 1;
  }
  // Negating an mpz_class yields an expression object, so it is wrapped to give both branches the
  // same type.
  return numerator < 0 ? mpz_class(-quotient) : quotient;
}

int ratioSign(const Ratio& ratio) {
  return sgn(ratio.numerator);
}

bool ratioEquals(const Ratio& left, const Ratio& right) {
  // 1/2 equals 50/100 because 1 * 100 = 50 * 2.
  return left.numerator * right.denominator == right.numerator * left.denominator;
}

Ratio multiplyRatios(const Ratio& left, const Ratio& right) {
  return Ratio{left.numerator * right.numerator, left.denominator * right.denominator};
}

Ratio divideRatios(const Ratio& dividend, const Ratio& divisor) {
  if (divisor.numerator == 0)
    invalidRatioAmount();
  Ratio result{dividend.numerator * divisor.denominator, dividend.denominator * divisor.numerator};
  // Dividing 1/1 by -2/5 first gives 5/-2, which becomes -5/2.
  if (result.denominator < 0) {
    result.numerator = -result.numerator;
    result.denominator = -result.denominator;
  }
  return result;
}

Ratio reciprocal(const Ratio& ratio) {
  return divideRatios(Ratio{1, 1}, ratio);
}

double nearestDouble(const Ratio& ratio) {
  mpq_class exact(ratio.numerator, ratio.denominator);
  exact.canonicalize();
  const double truncated = exact.get_d();
  if (!std::isfinite(truncated) || mpq_class(truncated) == exact)
    return truncated;
  const double away = std::nextafter(truncated, sgn(exact) < 0 ? -HUGE_VAL : HUGE_VAL);
  if (!std::isfinite(away))
    return truncated;
  const mpq_class below = abs(exact - mpq_class(truncated));
  const mpq_class above = abs(mpq_class(away) - exact);
  if (below != above)
    return below < above ? truncated : away;
  int exponent = 0;
  const double mantissa = std::frexp(truncated, &exponent);
  const double lastBit = std::ldexp(mantissa, 53);
  return std::fmod(lastBit, 2.0) == 0 ? truncated : away;
}

std::string ratioText(const Ratio& ratio) {
  mpq_class value(ratio.numerator, ratio.denominator);
  // mpq_class does not reduce on construction; without this step 50/100 would not print as "1/2".
  value.canonicalize();
  return value.get_str();
}

}  // namespace kestrova::app
