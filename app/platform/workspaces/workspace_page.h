// One page of the application on the workspace registry: the page (AppRuntime) whose database
// runtime opens the registry's active workspace as the application does (schema migrations, the
// chart of accounts, the accounting check), the registry on the page's secure storage, and the
// workspace store. This is what the command line and tests build to act as the application.
//
// The page is built first and the registry second (the registry uses the page's secure-storage
// cache); the runtime reads the active workspace through the registry on every unit of work, so
// a switch is seen at once. Not copyable; the objects live as long as the WorkspacePage.
#pragma once

#include <memory>

#include "app/platform/access/business_context_store.h"
#include "app/platform/app_runtime.h"
#include "app/platform/schema/runtime_migrations.h"
#include "app/platform/services/startup_controller.h"
#include "app/platform/settings/app_settings.h"
#include "app/platform/workspaces/account_registry.h"
#include "app/platform/workspaces/workspace_access_port.h"
#include "app/platform/workspaces/workspace_store.h"

namespace kestrova::app {

struct WorkspacePageOptions {
  HostBridgePtr bridge;
  SessionStoragePtr sessionStorage;
  LocalStoragePtr localStorage;  // required
  RuntimeMigrationsConfig migrations;
  std::shared_ptr<const Clock> clock;  // null: the system clock
  WorkspaceStoreHooks storeHooks;      // recoverStandaloneReset defaults to the real recovery
  ErrorReporter reportError;
  // Required: the domain's chart and currency rules (WorkspaceDomainRules), which open a
  // workspace with its chart of accounts and check its set-up and currency changes.
  std::shared_ptr<const DomainRules> domain;
};

class WorkspacePage {
 public:
  explicit WorkspacePage(WorkspacePageOptions options);
  ~WorkspacePage();
  WorkspacePage(const WorkspacePage&) = delete;
  WorkspacePage& operator=(const WorkspacePage&) = delete;

  AppRuntime& runtime() { return *runtime_; }
  DatabaseRuntime& database() { return runtime_->database(); }
  AccountRegistry& registry() { return *registry_; }
  WorkspaceStore& store() { return *store_; }
  // The business context row of the active workspace; subscribers hear of writes after commit
  // while the written workspace is still the active one.
  BusinessContextStore& businessContext() { return *businessContext_; }
  // The application settings' business-profile subscribers of this page.
  AppSettingsStore& appSettings() { return *appSettings_; }
  // The business context and settings operations of this page, as the workspace code calls them.
  WorkspaceAccessPort accessPort();
  const DomainRules& domain() const { return *domain_; }

  // The start-up load of the active workspace (loadApplicationWorkspace): the personal
  // workspace's stored access token from the registry, the business context read as JSON.
  // refreshBusinessAccess is left to the caller (the synchronisation handshake refreshes access).
  ApplicationWorkspaceSources startupSources();
  // True when identity is the active workspace of this page.
  bool isActiveWorkspace(const WorkspaceIdentity& identity);

 private:
  std::shared_ptr<AccountRegistry*> registrySlot_ = std::make_shared<AccountRegistry*>(nullptr);
  std::shared_ptr<const DomainRules> domain_;
  std::unique_ptr<AppRuntime> runtime_;
  std::unique_ptr<AccountRegistry> registry_;
  std::unique_ptr<WorkspaceStore> store_;
  std::unique_ptr<BusinessContextStore> businessContext_;
  std::unique_ptr<AppSettingsStore> appSettings_;
};

// The business context as the start-up state shows it (camel-case members, null when absent).
Json businessContextJson(const BusinessContext& context);

// The runtime's activeProfile hook over a registry (the registry's active profile, with its
// pending standalone reset). registry may be set after the hook is made; until then: no profile.
std::function<std::optional<WorkspaceProfile>()> registryActiveProfileHook(
    std::shared_ptr<AccountRegistry*> registry);

}  // namespace kestrova::app
