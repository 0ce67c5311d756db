// Local clean-up after the server reports a deleted person or deleted business workspaces: the
// deleted workspaces' databases and reset records, the person's name in the audit events of the
// other workspaces of their businesses, and every local-storage key tied to the person or the
// workspaces. Runs inside the runtime's closed-database maintenance, so no transaction runs while
// files are removed.
//
// Database files are deleted through the host (desktop_sqlite_reset); without the host the
// deletion fails with "Desktop SQLite bridge is not available in this runtime." before anything is
// removed. Removing the workspaces from the registry is the registry's (removeDeletedBusinesses).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/database/database_runtime.h"
#include "app/platform/storage/local_storage.h"
#include "app/platform/workspaces/account_profile.h"

namespace kestrova::app {

struct LocalIdentityDeletion {
  std::optional<int64_t> personId;         // a deleted person
  std::vector<int64_t> personBusinessIds;  // the businesses that person belonged to
  std::vector<AccountProfile> deletedWorkspaces;
  std::vector<AccountProfile> otherWorkspaces;  // every remaining workspace of the registry
};

struct LocalIdentityDeletionHooks {
  std::function<void()> clearQueryCaches;
  std::function<void(const AccountProfile& profile)> removeMedia;
  // Clears the person's name from the audit events of the business in that database.
  std::function<void(SqlDatabase& database, int64_t businessId, int64_t personId)>
      scrubPersonAuditNames;
};

void deleteLocalIdentity(DatabaseRuntime& runtime, LocalStorage& local,
                         const LocalIdentityDeletion& deletion,
                         const LocalIdentityDeletionHooks& hooks);

// The local-storage keys the deletion removes (exposed for the console's dry runs and tests).
std::vector<std::string> localIdentityKeys(const LocalStorage& local,
                                           const LocalIdentityDeletion& deletion);

}  // namespace kestrova::app
