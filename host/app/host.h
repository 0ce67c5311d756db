// The host: its shared states and the whole command surface behind one invoke().
//
// A Host is what one application process runs. It owns the start-up and updater states, the
// dispatcher with every module's commands, and the facilities the modules share (paths, dialogs,
// windows, diagnostics, clock). invoke() is thread-safe; commands run concurrently and serialise
// themselves on the locks of the states they touch. Constructing a Host makes every file and
// folder the process creates afterwards its user's alone (host/core/private_files.h).
#pragma once

#include <memory>
#include <string>

#include "base/app_paths.h"
#include "base/clock.h"
#include "base/json.h"
#include "host/app/app_config.h"
#include "host/app/startup.h"
#include "host/app/updater_state.h"
#include "host/core/diagnostics.h"
#include "host/core/dispatcher.h"
#include "host/core/file_dialogs.h"
#include "host/core/window_system.h"

namespace kestrova::host {

class CredentialStore;  // host/services/credential_store.h
class HttpTransport;    // host/services/http_transport.h
struct PrintingOptions;

// What the modules of the host share. Every pointer is set (Host fills in defaults).
struct HostEnvironment {
  AppConfig config = embeddedAppConfig();
  AppPaths paths;
  std::shared_ptr<FileDialogs> dialogs;
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<DiagnosticSink> diagnostics;
  std::shared_ptr<const Clock> clock;
  // Secure storage's credential store; null: the one chosen by configuration.
  std::shared_ptr<CredentialStore> credentialStore;
  // The HTTP bridge's transport; null: libcurl.
  std::shared_ptr<HttpTransport> httpTransport;
  // How printing reaches printers (helper program, its time limit, transports); null: defaults.
  std::shared_ptr<const PrintingOptions> printing;

  // Paths from the environment, scripted dialogs, headless windows, standard-error diagnostics,
  // the system clock.
  static HostEnvironment headless();
  // The same with both data folders under root (tests).
  static HostEnvironment headlessUnder(const std::filesystem::path& root);
};

class Host {
 public:
  explicit Host(HostEnvironment environment);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Runs a command; returns its value or throws CommandError with the rejection text.
  Json invoke(const std::string& command, const Json& args = Json::object());

  const HostEnvironment& environment() const { return environment_; }
  DesktopStartupState& startupState() { return startupState_; }
  UpdaterState& updaterState() { return updaterState_; }
  std::vector<std::string> commandNames() const { return dispatcher_.names(); }

 private:
  void registerShellCommands();

  HostEnvironment environment_;
  DesktopStartupState startupState_;
  UpdaterState updaterState_;
  Dispatcher dispatcher_;
};

}  // namespace kestrova::host
