// Exact rational numbers for money arithmetic, on GMP.
//
// A Ratio is a numerator over a positive denominator, both of arbitrary size. Every money value
// that is not yet a whole count of storage units travels as a Ratio; nothing on this path uses
// floating point. Numbers (doubles) enter only through the text JavaScript would print for them,
// so 1.005 is exactly 1005/1000, never the nearest binary fraction.
//
// All functions are pure and thread-safe. Failures are MoneyError (invalid_amount or
// precision_exceeded).
#pragma once

#include <gmpxx.h>

#include <string>
#include <string_view>

namespace kestrova::app {

struct Ratio {
  mpz_class numerator;
  mpz_class denominator{1};
};

enum class Rounding {
  Reject,            // any remainder fails precision_exceeded
  HalfAwayFromZero,  // 0.5 rounds to 1, -0.5 to -1
};

// Limits of decimal text and of given ratios.
inline constexpr size_t kMaxDecimalTextLength = 256;
inline constexpr size_t kMaxRatioDigits = 256;
inline constexpr long kMaxDecimalExponent = 100;

// Decimal text: optional sign, digits with an optional fraction (or a bare fraction such as
// ".5"), optional exponent e±n with |n| ≤ 100. Trimmed first; empty or longer than 256
// characters fails invalid_amount.
Ratio decimalRatio(std::string_view text);
// A number, through the text JavaScript prints for it; NaN and infinities fail invalid_amount.
Ratio decimalRatio(double value);
// A given pair: the denominator must be positive and each part at most 256 digits.
Ratio decimalRatio(const mpz_class& numerator, const mpz_class& denominator);

// numerator / denominator rounded to an integer; denominator ≤ 0 fails invalid_amount.
mpz_class roundRatio(const mpz_class& numerator, const mpz_class& denominator, Rounding rounding);
inline mpz_class roundRatio(const Ratio& ratio, Rounding rounding) {
  return roundRatio(ratio.numerator, ratio.denominator, rounding);
}

// Sign of the ratio: -1, 0 or 1.
int ratioSign(const Ratio& ratio);
bool ratioEquals(const Ratio& left, const Ratio& right);
Ratio multiplyRatios(const Ratio& left, const Ratio& right);
// Fails invalid_amount when the divisor is zero.
Ratio divideRatios(const Ratio& dividend, const Ratio& divisor);
Ratio reciprocal(const Ratio& ratio);

// The double nearest to the ratio (ties to even), for a REAL column that stores a rate; its
// JavaScript text reads back as the same decimal for every decimal of up to 15 significant digits.
// (GMP's own conversion truncates: 11/10 would become 1.0999999999999999.)
double nearestDouble(const Ratio& ratio);

// Canonical text of the reduced ratio, "n/d" (or "n" when d is 1); for diagnostics and tests.
std::string ratioText(const Ratio& ratio);

}  // namespace kestrova::app
