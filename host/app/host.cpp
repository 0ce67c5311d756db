/*
 * Assembles the host from an environment and routes commands through one dispatcher. The
 * constructor first completes the environment, then seeds the updater state and checks the window
 * configuration, and only after that hands the shared facilities to the shell, database, services
 * and printing modules, whose commands it adds to the table. From then on invoke() passes name and
 * arguments straight to the dispatcher.
 */
#include "host/app/host.h"

#include "host/core/headless_window_system.h"
#include "host/core/private_files.h"
#include "host/database/database_commands.h"
#include "host/printing/printing_commands.h"
#include "host/services/services_commands.h"

namespace kestrova::host {

HostEnvironment HostEnvironment::headless() {
  HostEnvironment environment;
  environment.paths = AppPaths::fromEnvironment();
  environment.dialogs = std::make_shared<ScriptedFileDialogs>();
  environment.windows = std::make_shared<HeadlessWindowSystem>();
  environment.diagnostics = std::make_shared<StderrDiagnostics>();
  // The shared pointer does not own the system clock, so its deleter does nothing; a default
  // deleter would delete the shared instance when the last copy goes.
  environment.clock = std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {});
  return environment;
}

HostEnvironment HostEnvironment::headlessUnder(const std::filesystem::path& root) {
  HostEnvironment environment = headless();
  // Replaces the paths that headless() has already read from the environment; its other defaults
  // stay.
  environment.paths = AppPaths::underRoot(root);
  return environment;
}

Host::Host(HostEnvironment environment) : environment_(std::move(environment)) {
  keepNewFilesPrivate();
  // These defaults must be in place before the modules below receive the pointers. A null
  // credentialStore, httpTransport or printing is passed on as null.
  if (!environment_.dialogs)
    environment_.dialogs = std::make_shared<ScriptedFileDialogs>();
  if (!environment_.windows)
    environment_.windows = std::make_shared<HeadlessWindowSystem>();
  if (!environment_.diagnostics)
    environment_.diagnostics = std::make_shared<StderrDiagnostics>();
  if (!environment_.clock) {
    environment_.clock =
        std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {});
  }
  // The set-up step: the updater starts idle at the running version, and the main window's
  // configuration must exist (its descriptor script is built from it).
  updaterState_.lock()->currentVersion = environment_.config.version;
  (void)desktopChromeInitScript(environment_.config);
  registerShellCommands();
  dispatcher_.add(databaseCommands(environment_.paths.roamingData, environment_.dialogs));
  dispatcher_.add(servicesCommands(ServicesSetup{
      .roamingData = environment_.paths.roamingData,
      .dialogs = environment_.dialogs,
      .diagnostics = environment_.diagnostics,
      .credentialStore = environment_.credentialStore,
      .httpTransport = environment_.httpTransport,
  }));
  dispatcher_.add(printingCommands(environment_.paths, environment_.printing));
}

Host::~Host() = default;

Json Host::invoke(const std::string& command, const Json& args) {
  return dispatcher_.dispatch(command, args);
}

// The reveal and status handlers capture this, so the Host must stay at its address for as long as
// they can run.
void Host::registerShellCommands() {
  dispatcher_.add(Command{"desktop_show_main_window", Execution::Inline, [this](const Json&) {
                            revealMainWindow(startupState_, *environment_.windows,
                                             *environment_.diagnostics);
                            return Json(nullptr);
                          }});
  dispatcher_.add(Command{"desktop_update_status", Execution::Inline,
                          [this](const Json&) { return readUpdateStatus(updaterState_); }});
}

}  // namespace kestrova::host
