/*
 * Builds one host and opens pages on it for tests. Each page gets a bridge of its own, but these
 * wrap the same inner bridge, which refers to the fixture's host. The fixture must therefore
 * outlive its pages.
 */
#include "testing/app_host_fixture.h"

namespace kestrova::testing {

AppHostFixture::AppHostFixture(const std::filesystem::path& root)
    : environment_(host::HostEnvironment::headlessUnder(root)),
      host_(std::make_unique<host::Host>(environment_)),
      inner_(std::make_shared<app::InProcessBridge>(*host_)) {}

app::DatabaseRuntimeHooks AppHostFixture::hooks() {
  app::DatabaseRuntimeHooks hooks;
  // Reads profile at each call, so a test can change the public field after opening a page.
  hooks.activeProfile = [this] { return std::optional<app::WorkspaceProfile>(profile); };
  hooks.runMigrations = [](app::SqlDatabase& database, const app::MigrationOptions&) {
    database.execAsync(kItemsTable);
    database.execAsync(kSettingsTable);
  };
  return hooks;
}

host::ScriptedFileDialogs& AppHostFixture::dialogs() {
  // A reference cast throws std::bad_cast if the environment holds another kind of dialogs.
  return dynamic_cast<host::ScriptedFileDialogs&>(*host_->environment().dialogs);
}

AppPage AppHostFixture::openPage(const std::string& label) {
  AppPage page;
  page.bridge = std::make_shared<FaultInjectingBridge>(inner_, log_, label);
  app::AppRuntimeOptions options;
  options.bridge = page.bridge;
  options.sessionStorage = session_;
  options.databaseHooks = hooks();
  page.runtime = std::make_unique<app::AppRuntime>(std::move(options));
  return page;
}

}  // namespace kestrova::testing
