// The page size a spooler job asks for, in hundredths of an inch.
//
// Labels are rounded to the nearest hundredth (a label must land on its die-cut stock); receipts
// are rounded up (a roll may be a little longer, never shorter than the image). The driver's
// page may differ from the request by at most the tolerance, or the output would be shrunk or
// cropped. Thread-safe (pure functions).
#pragma once

#include <cmath>

namespace kestrova::host {

inline long pageHundredthsOfInch(double mm, bool labels) {
  const double hundredths = mm * 100.0 / 25.4;
  return labels ? std::lround(hundredths) : static_cast<long>(std::ceil(hundredths));
}

inline long pageToleranceHundredths(bool labels) {
  return labels ? 1 : 4;
}

}  // namespace kestrova::host
