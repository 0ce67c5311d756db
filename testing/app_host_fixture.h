// A real host in a temporary folder with pages (AppRuntime objects) on it, each behind its own
// fault-injecting bridge that writes to one shared call log; all pages share the window's session
// storage, as the pages of one window do across reloads. The workspace profile is fixed and the
// migrations create one small table, so the database runtime can be driven end to end.
#pragma once

#include <memory>
#include <string>

#include "app/platform/app_runtime.h"
#include "shell/in_process_bridge.h"
#include "host/core/file_dialogs.h"
#include "host/app/host.h"
#include "testing/fault_injecting_bridge.h"
#include "testing/temp_dir.h"

namespace kestrova::testing {

struct AppPage {
  std::shared_ptr<FaultInjectingBridge> bridge;
  std::unique_ptr<app::AppRuntime> runtime;
  app::DatabaseRuntime& database() { return runtime->database(); }
};

class AppHostFixture {
 public:
  // The tables every test page gets: items(id, name UNIQUE, batch), and app_settings (what makes
  // a file a backup of ours).
  static constexpr const char* kItemsTable =
      "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
      "batch INTEGER NOT NULL DEFAULT 0)";
  static constexpr const char* kSettingsTable =
      "CREATE TABLE IF NOT EXISTS app_settings (id INTEGER PRIMARY KEY CHECK (id = 1))";

  explicit AppHostFixture(const std::filesystem::path& root);

  // A new page named label on the host (the same window).
  AppPage openPage(const std::string& label);
  app::DatabaseRuntimeHooks hooks();

  host::Host& host() { return *host_; }
  // The host's scripted file dialogs (answers queued by the test).
  host::ScriptedFileDialogs& dialogs();
  host::HostEnvironment& environment() { return environment_; }
  const std::shared_ptr<CallLog>& log() const { return log_; }
  const app::SessionStoragePtr& session() const { return session_; }
  app::WorkspaceProfile profile{"account-1",  "doviklite.db", "activated",
                                std::nullopt, false,          "Main Shop"};

 private:
  host::HostEnvironment environment_;
  std::unique_ptr<host::Host> host_;
  app::HostBridgePtr inner_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  app::SessionStoragePtr session_ = std::make_shared<app::SessionStorage>();
};

}  // namespace kestrova::testing
