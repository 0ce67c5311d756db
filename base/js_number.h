// Number-to-text exactly as JavaScript's Number.prototype.toString() (radix 10) prints it:
// the shortest digits that read back to the same double, plain notation for exponents from
// -7 to 20, otherwise "d.ddde+N" / "d.ddde-N"; -0 prints as "0". Thread-safe, no allocation
// beyond the result.
#pragma once

#include <string>

namespace kestrova {

// Non-finite values print as JavaScript prints them: "NaN", "Infinity", "-Infinity".
std::string formatJsNumber(double value);

}  // namespace kestrova
