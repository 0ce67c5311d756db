// Time stamps of the desktop's start-up and of the page's calls, for finding where the time goes.
// KESTROVA_DESKTOP_TRACE=1 writes one line per event to the standard error stream:
//   kestrova-desktop trace <milliseconds since the process started> <event>
// Without the variable nothing is written and an event costs one branch. Thread-safe.
#pragma once

#include <string_view>

namespace kestrova::shell {

bool startTraceEnabled();
void startTrace(std::string_view event);
double millisecondsSinceStart();

}  // namespace kestrova::shell
