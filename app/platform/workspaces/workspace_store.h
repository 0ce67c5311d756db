// The workspace store of one page: the registry's operations as the application performs them,
// with every change of the active workspace made inside the database runtime's closed-database
// maintenance. Maintenance closes transaction admission at once, lets work queued before it finish,
// closes the database, and only then switches; so no transaction of the old workspace runs after a
// switch (work queued meanwhile fails with DatabaseAdmissionClosedError, work bound to the old
// identity afterwards with the runtime's identity errors).
//
// Hooks (all optional): clearQueryCaches runs inside the maintenance before the switch,
// reloadAuthState after it; recoverStandaloneReset runs inside the maintenance for a workspace
// that has a pending standalone reset (initialise and switch).
//
// Operations are serialised (one mutex) and block the calling thread; failures are those of the
// registry and the runtime. Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/database/database_runtime.h"
#include "app/platform/workspaces/account_registry.h"

namespace kestrova::app {

struct WorkspaceStoreHooks {
  std::function<void()> clearQueryCaches;
  std::function<void()> reloadAuthState;
  std::function<void(const AccountProfile& profile)> recoverStandaloneReset;
};

class WorkspaceStore {
 public:
  struct View {
    std::vector<AccountProfile> profiles;
    std::optional<std::string> activeAccountId;
    bool initialized = false;
  };

  WorkspaceStore(AccountRegistry& registry, DatabaseRuntime& runtime,
                 WorkspaceStoreHooks hooks = {});

  // Initialises the registry; recovers a pending standalone reset of the active workspace.
  void initialize();
  // A new draft workspace; with makeActive the page switches to it.
  AccountProfile createDraftAccount(const DraftAccountOptions& options, bool makeActive);
  AccountProfile switchAccount(const std::string& id);
  AccountProfile ensureBusinessAccount(int64_t businessId, const std::string& label,
                                       const std::string& installId);
  AccountProfile renameAccount(const std::string& id, const std::string& label);
  void deleteDraftAccount(const std::string& id);
  // Removes the workspaces of deleted businesses; when the active one is among them, the switch to
  // the next workspace happens inside maintenance.
  std::vector<AccountProfile> removeDeletedBusinesses(const std::vector<int64_t>& businessIds);
  AccountProfile markActiveAccountActivated();

  View view() const;
  AccountRegistry& registry() { return registry_; }

 private:
  void switchLocked(const std::function<AccountProfile()>& change);
  void recoverIfPending(const AccountProfile& profile);
  void reloadAuth();

  AccountRegistry& registry_;
  DatabaseRuntime& runtime_;
  WorkspaceStoreHooks hooks_;
  mutable std::mutex mutex_;
  bool initialized_ = false;
};

}  // namespace kestrova::app
