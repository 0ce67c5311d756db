#include "app/platform/workspaces/workspace_page.h"

#include "app/platform/workspaces/standalone_reset.h"
#include "app/platform/workspaces/standalone_reset_record.h"

namespace kestrova::app {

std::function<std::optional<WorkspaceProfile>()> registryActiveProfileHook(
    std::shared_ptr<AccountRegistry*> registry) {
  // The slot is captured by shared pointer, so it stays valid for as long as the hook does. What
  // it points to is looked up on each call; before the registry exists, and after the page is
  // gone, the hook reports no active profile.
  return [registry]() -> std::optional<WorkspaceProfile> {
    AccountRegistry* current = *registry;
    if (current == nullptr)
      return std::nullopt;
    const auto profile = current->activeAccountProfile();
    if (!profile)
      return std::nullopt;
    // The pending flag is read afresh on each call, so the profile stops being marked as soon as
    // recovery has removed the record.
    return profile->toWorkspaceProfile(
        hasPendingStandaloneReset(current->localStorage(), profile->id));
  };
}

WorkspacePage::WorkspacePage(WorkspacePageOptions options) {
  if (!options.localStorage)
    throw std::invalid_argument("WorkspacePage needs local storage");
  if (!options.domain)
    throw std::invalid_argument("WorkspacePage needs the domain's rules");
  domain_ = std::move(options.domain);
  DatabaseRuntimeHooks hooks = domain_->workspaceDatabaseHooks(options.migrations);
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
                                           *domain_, migrations};
          recovery.recover(profile);
        };
  }
  store_ =
      std::make_unique<WorkspaceStore>(*registry_, runtime_->database(), std::move(storeHooks));
  const auto isActive = [this](const WorkspaceIdentity& identity) {
    return isActiveWorkspace(identity);
  };
  businessContext_ = std::make_unique<BusinessContextStore>(isActive, runtime_->clock());
  appSettings_ = std::make_unique<AppSettingsStore>(isActive, runtime_->clock());
}

bool WorkspacePage::isActiveWorkspace(const WorkspaceIdentity& identity) {
  const auto profile = database().activeProfile();
  // The whole identity has to be equal, and with no active profile the answer is false for any
  // identity.
  return profile && profile->identity() == identity;
}

WorkspaceAccessPort WorkspacePage::accessPort() {
  WorkspaceAccessPort port;
  port.readBusinessContext = [](TransactionContext& context) {
    return getBusinessContextState(context);
  };
  port.applyBusinessContext = [this](TransactionContext& context,
                                     const BusinessAccessSnapshot& snapshot) {
    businessContext_->applyBusinessContextSnapshot(context, snapshot);
  };
  port.updateBusinessAccess = [this](TransactionContext& context,
                                     const BusinessAccessSnapshot& snapshot) {
    businessContext_->updateBusinessAccessSnapshot(context, snapshot,
                                                   context.identity().databaseName);
  };
  port.setAppCurrency = [this](TransactionContext& context, const std::string& currency) {
    setAppCurrency(context, currency, *domain_);
  };
  port.setBusinessCountry = [](TransactionContext& context, const std::string& country) {
    setBusinessCountry(context, country);
  };
  port.setBusinessProfile = [this](TransactionContext& context, const std::string& name,
                                   const std::string& address, const std::string& phone) {
    appSettings_->setBusinessProfile(context, BusinessProfile{name, address, phone});
  };
  port.domain = domain_.get();
  return port;
}

ApplicationWorkspaceSources WorkspacePage::startupSources() {
  ApplicationWorkspaceSources sources;
  sources.runtime = &database();
  const auto accessToken = [this](const std::string& accountId) -> std::optional<std::string> {
    const auto tokens = registry_->readAccountTokens(accountId);
    return tokens ? std::optional<std::string>(tokens->access) : std::nullopt;
  };
  sources.loadAccessToken = accessToken;
  // The active account is looked up at each call, so the token follows a switch of workspace.
  // Without an active account or stored tokens the result is empty.
  sources.currentAccessToken = [this, accessToken]() -> std::optional<std::string> {
    const auto active = registry_->activeAccountId();
    return active ? accessToken(*active) : std::nullopt;
  };
  sources.readBusinessContext = [](TransactionContext& context) {
    return businessContextJson(getBusinessContextState(context));
  };
  return sources;
}

// Every key is present in the result, and an absent value is written as null, so a reader can tell
// "not set" from an empty text.
Json businessContextJson(const BusinessContext& context) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
  };
  // Stays null when the context has no permissions at all; a present but empty set becomes an
  // empty object instead.
  Json permissions;
  if (context.permissions) {
    permissions = Json::object();
    for (const auto& [permission, granted] : *context.permissions)
      permissions[permission] = granted;
  }
  Json remote;
  if (context.remoteSettings) {
    const auto& settings = *context.remoteSettings;
    remote = {{"currency", settings.currency},
              {"businessName", text(settings.businessName)},
              {"businessAddress", text(settings.businessAddress)},
              {"businessPhone", text(settings.businessPhone)},
              {"automaticSyncEnabled", settings.automaticSyncEnabled}};
  }
  return {{"mode", context.mode},
          {"businessId", context.businessId ? Json(*context.businessId) : Json()},
          {"businessName", text(context.businessName)},
          {"role", text(context.role)},
          {"roleLabel", text(context.roleLabel)},
          {"membershipStatus", text(context.membershipStatus)},
          {"policyVersion", context.policyVersion ? Json(*context.policyVersion) : Json()},
          {"permissions", permissions},
          {"remoteSettings", remote},
          {"lastPolicySyncAt", text(context.lastPolicySyncAt)}};
}

// A destructor's body runs before the members are destroyed, so the hook already finds an empty
// slot while the runtime and registry are being torn down, not a pointer to a dead registry.
WorkspacePage::~WorkspacePage() {
  // The runtime outlives nothing that reads the registry through the hook from here on.
  *registrySlot_ = nullptr;
}

}  // namespace kestrova::app
