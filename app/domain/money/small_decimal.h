// Exact integer fast paths of the money arithmetic.
//
// Most amounts and rates have few digits: a decimal of at most 18 significant digits is an int64
// numerator over a power of ten, and storage units (|u| ≤ 2^53) times such a numerator fit in a
// 128-bit integer. These helpers do that arithmetic exactly and say when they cannot (nullopt),
// so callers fall back to GMP; results are identical to the GMP path. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/domain/money/ratio.h"

namespace kestrova::app {

struct SmallDecimal {
  int64_t numerator = 0;
  int64_t denominator = 1;  // a power of ten, at most 10^18
};

// Plain decimal text "[+-]digits[.digits]" (or ".digits") of at most 18 digits and no exponent;
// anything else (including text decimalRatio accepts) gives nullopt.
std::optional<SmallDecimal> parseSmallDecimal(std::string_view text);

// numerator / (denominator × step) rounded, times step; nullopt when an intermediate value leaves
// 128 bits. Throws MoneyError precision_exceeded under Rounding::Reject with a remainder.
std::optional<__int128> roundSmallRatio(__int128 numerator, __int128 denominator, int64_t step,
                                        Rounding rounding);

}  // namespace kestrova::app
