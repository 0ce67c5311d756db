/*
 * Stamps events with the time since start-up and prints them when the environment asks for it.
 */
#include "shell/desktop/start_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrova::shell {
namespace {

// Taken during static initialisation, so time zero lies slightly after the process began. The
// steady clock ignores changes of the wall clock.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

}  // namespace

double millisecondsSinceStart() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kProcessStart)
      .count();
}

bool startTraceEnabled() {
  // Evaluated once, at the first call, so later changes of the variable have no effect. Even
  // "false" switches tracing on.
  static const bool enabled = [] {
    const char* value = std::getenv("KESTROVA_DESKTOP_TRACE");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
  }();
  return enabled;
}

void startTrace(std::string_view event) {
  if (!startTraceEnabled())
    return;
  // One write per line, so that lines of two threads do not interleave.
  const std::string line = "kestrova-desktop trace " + std::to_string(millisecondsSinceStart()) +
                           " " + std::string(event) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kestrova::shell
