/*
 * Carries the main window from hidden to revealed while one lock is held over the whole sequence,
 * so a concurrent call waits and then finds shown already set. Steps that may fail harmlessly are
 * caught one by one and logged, while a missing window or a failed show ends the call early.
 */
#include "host/app/startup.h"

#include <exception>
#include <optional>
#include <string>

#include "host/core/command.h"
#include "host/app/window_fit.h"

namespace kestrova::host {

void revealMainWindow(DesktopStartupState& state, WindowSystem& windows,
                      DiagnosticSink& diagnostics) {
  // Optional so that the lock can be taken inside the try block and released early by failWith.
  std::optional<DesktopStartupState::Guard> guard;
  try {
    guard.emplace(state.lock());
  } catch (const PoisonedError&) {
    throw CommandError("Desktop startup state is unavailable.");
  }
  if ((*guard)->shown)
    return;

  // Fixed failures release the lock before throwing: they leave the state as it was, and a
  // lock released while an exception unwinds would count as a failed holder.
  const auto failWith = [&guard](const std::string& text) {
    guard.reset();
    throw CommandError(text);
  };

  Window* main = windows.window(kMainWindowLabel);
  if (main == nullptr)
    failWith("Desktop main window is not available.");

  try {
    fitWindowToMonitor(*main);
  } catch (const std::exception& error) {
    diagnostics.line(std::string("Unable to fit desktop startup window: ") + error.what());
  }

  // The text is copied out because the exception object ends with its handler, and failWith runs
  // after it.
  std::optional<std::string> showError;
  try {
    main->show();
  } catch (const std::exception& error) {
    showError = error.what();
  }
  if (showError)
    failWith("Unable to show desktop main window: " + *showError);
  (*guard)->shown = true;

  // The splash closes only after the main window is shown, so a failed show leaves it on screen.
  if (Window* splash = windows.window(kSplashWindowLabel)) {
    try {
      splash->close();
    } catch (const std::exception& error) {
      diagnostics.line(std::string("Unable to close desktop splash screen: ") + error.what());
    }
  }

  try {
    main->setFocus();
  } catch (const std::exception& error) {
    diagnostics.line(std::string("Unable to focus desktop main window: ") + error.what());
  }
}

}  // namespace kestrova::host
