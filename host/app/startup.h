// The start-up state of the host and the reveal of the main window.
//
// DesktopStartupState records whether the main window has been revealed. revealMainWindow() is
// the body of desktop_show_main_window: under the state's lock it fits, shows and focuses the main
// window and closes the splash, exactly once; later calls return at once and touch nothing.
// Only a failing show fails the call (and leaves the state unrevealed so that a later call tries
// again); fitting, splash-closing and focusing problems are diagnostics. Thread-safe: concurrent
// reveals run one after the other.
#pragma once

#include "base/poisonable_mutex.h"
#include "host/core/diagnostics.h"
#include "host/core/window_system.h"

namespace kestrova::host {

struct StartupRecord {
  bool shown = false;
};

using DesktopStartupState = PoisonableMutex<StartupRecord>;

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kSplashWindowLabel = "splashscreen";

// Throws CommandError with the fixed texts on failure.
void revealMainWindow(DesktopStartupState& state, WindowSystem& windows,
                      DiagnosticSink& diagnostics);

}  // namespace kestrova::host
