// The business context row (`business_context_state`, row 1) of a workspace database: read, and
// written from what the business server says about the person's membership, role, permissions
// and the business's settings.
//
// Every operation runs inside the caller's transaction and first creates the table (and row 1 in
// personal mode) when it is missing. Reading upgrades stored grants for the stored policy version.
// Writes are validated before anything is written; a bad snapshot fails with
// BusinessContextError ("The business access snapshot is invalid.") and changes nothing.
//
// BusinessContextStore is one per page. Its writes tell subscribers the new context after the
// transaction commits, and only while the transaction's workspace is still the active one (the
// predicate given at construction decides). Subscribing and writing are thread-safe; listeners run
// on the committing thread and must not call back into the same transaction. The store must
// outlive the transactions that write through it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/access/business_context.h"
#include "app/platform/access/business_permissions.h"
#include "app/platform/app_error.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/clock.h"

namespace kestrova::app {

// "The business access snapshot is invalid." (code invalid_business_access_snapshot).
class BusinessContextError : public AppError {
 public:
  BusinessContextError();
};

// What the server says about the person in one business.
struct BusinessAccessSnapshot {
  std::int64_t businessId = 0;
  std::string businessName;
  std::string role;              // membership role: "owner" or "staff"
  std::string membershipStatus;  // "active", "revoked", ...
  std::int64_t policyVersion = 0;
  std::string roleLabel;  // policy role label: "owner", "manager" or "staff"
  PermissionGrants permissions;
  BusinessRemoteSettings settings;
  // When the server issued the policy (ISO-8601); the last policy sync time, else now.
  std::optional<std::string> issuedAt;
};

// Fails with BusinessContextError unless the snapshot is well formed: business id a safe integer
// of at least 1, role owner or staff, a membership status, policy version a safe integer of at
// least 0, role label owner, manager or staff.
void validateBusinessAccessSnapshot(const BusinessAccessSnapshot& snapshot);

// Row 1 read as a context (personal with everything empty when the row is missing), permissions
// upgraded for its policy version. Malformed stored JSON reads as absent (no grants).
BusinessContext getBusinessContextState(TransactionContext& context);

// The business session's permission authority: throws BusinessPermissionError unless the
// workspace's stored context grants the permission.
void requireBusinessPermission(TransactionContext& context, std::string_view permission);

class BusinessContextStore {
 public:
  using Listener = std::function<void(const BusinessContext& context)>;
  // True while the workspace is still the active one of the page; null: always notify.
  using ActiveWorkspacePredicate = std::function<bool(const WorkspaceIdentity& workspace)>;

  explicit BusinessContextStore(ActiveWorkspacePredicate isActiveWorkspace,
                                const Clock& clock = SystemClock::instance());

  // Mode business with everything from the snapshot.
  void applyBusinessContextSnapshot(TransactionContext& context,
                                    const BusinessAccessSnapshot& snapshot);
  // Only when the transaction's database is databaseName: as applyBusinessContextSnapshot, but
  // the stored business name stays and only automatic synchronisation changes in the remote
  // settings (the snapshot's settings are taken when none are stored). Returns whether it wrote.
  bool updateBusinessAccessSnapshot(TransactionContext& context,
                                    const BusinessAccessSnapshot& snapshot,
                                    const std::string& databaseName);
  // Business mode only: the business name and the remote name, address and phone, trimmed.
  bool updateBusinessProfileContextSnapshot(TransactionContext& context,
                                            const std::string& businessName,
                                            const std::string& businessAddress,
                                            const std::string& businessPhone);
  // Business mode only: automatic synchronisation, and the last policy sync now.
  bool updateBusinessSyncPolicyContextSnapshot(TransactionContext& context, bool enabled);
  // Only when the transaction's database is databaseName: mode business for that business, role
  // and label cleared, membership revoked, no permissions.
  bool revokeBusinessAccess(TransactionContext& context, std::int64_t businessId,
                            const std::string& databaseName);
  // Back to personal with everything cleared.
  void clearBusinessContextState(TransactionContext& context);

  // Returns an id for unsubscribe.
  int subscribeToBusinessContextChanges(Listener listener);
  void unsubscribe(int id);

 private:
  void notifyAfterCommit(TransactionContext& context);
  std::string now() const;

  const ActiveWorkspacePredicate isActiveWorkspace_;
  const Clock& clock_;
  std::mutex mutex_;
  std::map<int, Listener> listeners_;
  int nextId_ = 1;
};

}  // namespace kestrova::app
