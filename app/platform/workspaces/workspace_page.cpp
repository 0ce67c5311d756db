#include "app/platform/workspaces/workspace_page.h"

#include "app/domain/chart/chart_migration.h"
#include "app/platform/workspaces/standalone_reset.h"
#include "app/platform/workspaces/standalone_reset_record.h"

namespace kestrova::app {

std::function<std::optional<WorkspaceProfile>()> registryActiveProfileHook(
    std::shared_ptr<AccountRegistry*> registry) {
  return [registry]() -> std::optional<WorkspaceProfile> {
    AccountRegistry* current = *registry;
    if (current == nullptr)
      return std::nullopt;
    const auto profile = current->activeAccountProfile();
    if (!profile)
      return std::nullopt;
    return profile->toWorkspaceProfile(
        hasPendingStandaloneReset(current->localStorage(), profile->id));
  };
}

WorkspacePage::WorkspacePage(WorkspacePageOptions options) {
  if (!options.localStorage)
    throw std::invalid_argument("WorkspacePage needs local storage");
  DatabaseRuntimeHooks hooks = workspaceDatabaseHooks(options.migrations);
  hooks.activeProfile = registryActiveProfileHook(registrySlot_);
  hooks.reportError = options.reportError;
  AppRuntimeOptions page;
  page.bridge = std::move(options.bridge);
  page.sessionStorage = std::move(options.sessionStorage);
  page.localStorage = options.localStorage;
  page.databaseHooks = std::move(hooks);
  page.clock = options.clock;
  runtime_ = std::make_unique<AppRuntime>(std::move(page));
  registry_ = std::make_unique<AccountRegistry>(options.localStorage, runtime_->secureStorage(),
                                                options.clock);
  *registrySlot_ = registry_.get();
  WorkspaceStoreHooks storeHooks = std::move(options.storeHooks);
  if (!storeHooks.recoverStandaloneReset) {
    storeHooks.recoverStandaloneReset =
        [this, migrations = options.migrations](const AccountProfile& profile) {
          StandaloneResetRecovery recovery{runtime_->databaseClient(), registry_->localStorage(),
                                           migrations};
          recovery.recover(profile);
        };
  }
  store_ =
      std::make_unique<WorkspaceStore>(*registry_, runtime_->database(), std::move(storeHooks));
}

WorkspacePage::~WorkspacePage() {
  // The runtime outlives nothing that reads the registry through the hook from here on.
  *registrySlot_ = nullptr;
}

}  // namespace kestrova::app
