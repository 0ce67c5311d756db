// The range of a stored money value, shared by the schema's guards and the core's money
// arithmetic: every money column holds a signed integer count of ten-thousandths of its currency
// unit within +-kMaxMoneyUnits, the largest integer a JavaScript number holds exactly (peers read
// the values as such numbers).
#pragma once

#include <cstdint>

namespace kestrova::app {

inline constexpr int64_t kMaxMoneyUnits = 9007199254740991;  // MAX_MONEY_UNITS = 2^53 - 1

}  // namespace kestrova::app
