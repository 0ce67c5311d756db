/*
 * Parses short decimals and rounds small fractions in fixed-width integers, returning nullopt for
 * input outside the bounds. Both functions test sizes before the arithmetic that could overflow,
 * so a returned value has not wrapped.
 */
#include "app/domain/money/small_decimal.h"

#include "app/domain/money/money_error.h"

namespace kestrova::app {

std::optional<SmallDecimal> parseSmallDecimal(std::string_view text) {
  size_t position = 0;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  int64_t numerator = 0;
  int64_t denominator = 1;
  int digits = 0;
  bool point = false;
  int fractionDigits = 0;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9')
      return std::nullopt;
    // Leading and trailing zeros count too. Eighteen digits stay below 10^18, which fits an int64,
    // and the same bound keeps the denominator at 10^18 or less.
    if (++digits > 18)
      return std::nullopt;
    numerator = numerator * 10 + (c - '0');
    if (point) {
      denominator *= 10;
      ++fractionDigits;
    }
  }
  if (digits == 0 || (point && fractionDigits == 0))
    return std::nullopt;
  return SmallDecimal{negative ? -numerator : numerator, denominator};
}

std::optional<__int128> roundSmallRatio(__int128 numerator, __int128 denominator, int64_t step,
                                        Rounding rounding) {
  constexpr __int128 kLimit = static_cast<__int128>(1) << 120;
  // Dividing the limit by the step, which must be positive, tests denominator * step without
  // computing it. The bound of 2^120 leaves room to double the remainder below.
  if (denominator <= 0 || denominator > kLimit / step || numerator > kLimit || numerator < -kLimit)
    return std::nullopt;
  const __int128 divisor = denominator * step;
  const __int128 magnitude = numerator < 0 ? -numerator : numerator;
  __int128 quotient = magnitude / divisor;
  const __int128 remainder = magnitude % divisor;
  if (rounding == Rounding::Reject) {
    if (remainder != 0)
      throw MoneyError(MoneyErrorCode::PrecisionExceeded);
  } else if (2 * remainder >= divisor) {
    quotient += 1;
  }
  // Returns to the original unit: 12345/1 with step 100 has quotient 123 and remainder 45, so the
  // result is 12300.
  const __int128 result = quotient * step;
  return numerator < 0 ? -result : result;
}

}  // namespace kestrova::app
