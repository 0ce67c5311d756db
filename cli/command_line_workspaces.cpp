#include "cli/command_line_workspaces.h"

#include "app/domain/chart/chart_migration.h"
#include "app/domain/workspace/workspace_domain_rules.h"
#include "app/platform/workspaces/standalone_reset_record.h"
#include "cli/db_command.h"
#include "host/app/host.h"
#include "host/database/data_folder_lock.h"
#include "shell/in_process_bridge.h"

namespace kestrova::cli {
namespace {

host::HostEnvironment environment(const AppPaths& paths,
                                  std::shared_ptr<host::WindowSystem> windows) {
  auto environment = host::HostEnvironment::headless();
  environment.paths = paths;
  // A null window system leaves the headless one in place.
  if (windows)
    environment.windows = std::move(windows);
  return environment;
}

// The seed language of a new workspace: the application's stored language, else the locale's.
app::RuntimeMigrationsConfig migrations(const app::LocalStoragePtr& localStorage) {
  app::RuntimeMigrationsConfig config;
  // The language is looked up when a migration asks for it, not here. The captured shared pointer
  // keeps the storage alive until then.
  config.seedLanguage = [localStorage] {
    const std::optional<std::string> stored = localStorage->getString(app::LocalStorage::kLanguage);
    if (stored)
      return app::seedLanguageFor(*stored);
    return systemLocaleIsArabic() ? app::SeedLanguage::Arabic : app::SeedLanguage::English;
  };
  return config;
}

}  // namespace

CommandLineWorkspaces::CommandLineWorkspaces(const AppPaths& paths,
                                             std::shared_ptr<host::WindowSystem> windows)
    : folder_(host::claimDataFolder(paths.roamingData)),
      host_(std::make_unique<host::Host>(environment(paths, std::move(windows)))) {
  auto localStorage = std::make_shared<app::LocalStorage>(paths.localData);
  migrations_ = migrations(localStorage);
  app::WorkspacePageOptions options;
  options.bridge = std::make_shared<app::InProcessBridge>(*host_);
  options.sessionStorage = std::make_shared<app::SessionStorage>();
  options.localStorage = std::move(localStorage);
  options.migrations = migrations_;
  options.domain = std::make_shared<app::WorkspaceDomainRules>();
  page_ = std::make_unique<app::WorkspacePage>(std::move(options));
  page_->store().initialize();
}

CommandLineWorkspaces::~CommandLineWorkspaces() {
  // Pages go before the host they call.
  namedPage_.reset();
  // The named page borrows local storage from this page's registry, so it has to be gone first.
  page_.reset();
}

app::AppRuntime& CommandLineWorkspaces::pageFor(const std::optional<std::string>& id) {
  app::AccountRegistry& registry = page_->registry();
  // Read on each call, and required even when an id is given.
  const app::AccountProfile active = registry.requireStoredActiveAccountProfile();
  if (!id || *id == active.id)
    return page_->runtime();
  const std::optional<app::AccountProfile> named = registry.findAccountProfile(*id);
  if (!named)
    throw app::AccountRegistryError(app::account_text::kAccountNotFound);
  const app::WorkspaceProfile workspace =
      named->toWorkspaceProfile(app::hasPendingStandaloneReset(registry.localStorage(), named->id));
  app::DatabaseRuntimeHooks hooks = app::workspaceDatabaseHooks(migrations_);
  // Captures the profile by value, which binds the page to this workspace whatever becomes active
  // later.
  hooks.activeProfile = [workspace] { return std::optional<app::WorkspaceProfile>(workspace); };
  app::AppRuntimeOptions options;
  options.bridge = std::make_shared<app::InProcessBridge>(*host_);
  options.sessionStorage = std::make_shared<app::SessionStorage>();
  // The empty deleter makes this a borrowed pointer: the registry keeps ownership.
  options.localStorage =
      std::shared_ptr<app::LocalStorage>(&registry.localStorage(), [](app::LocalStorage*) {});
  options.databaseHooks = std::move(hooks);
  // Replaces any earlier named page, so a reference returned for one ends here.
  namedPage_ = std::make_unique<app::AppRuntime>(std::move(options));
  return *namedPage_;
}

}  // namespace kestrova::cli
