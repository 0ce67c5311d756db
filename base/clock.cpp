/*
 * Reads the system's wall and steady clocks and formats wall-clock instants as UTC text.
 */
#include "base/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kestrova {

int64_t SystemClock::nowMillis() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::steadyMillis() const {
  using namespace std::chrono;
  // The steady clock starts at an arbitrary point, so only differences between readings mean
  // anything.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

std::string isoInstant(int64_t millisSinceEpoch) {
  int64_t seconds = millisSinceEpoch / 1000;
  int64_t millis = millisSinceEpoch % 1000;
  // Division truncates towards zero, so -1 gives 0 seconds and -1 ms; the correction makes that -1
  // and 999, printed as 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

}  // namespace kestrova
