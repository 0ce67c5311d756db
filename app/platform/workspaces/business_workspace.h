// Preparing, completing and activating the workspace of a business after enrolment.
//
// prepareBusinessWorkspace  in one business accounting set-up transaction of the runtime (mode =
//                           source, "create" or "join"): checks that the workspace is the
//                           enrolment's, initialises the accounting set-up (legacy for a legacy
//                           business being joined), and when that initialised: stores the business
//                           profile and links the synchronisation (download-first for a join);
//                           then applies the access snapshot and stores role and membership in the
//                           sync state. A failure rolls everything back.
// completeBusinessWorkspace up to 25 manual synchronisation runs until one reports a complete
//                           state; SyncIncompleteError otherwise.
// activateBusinessIdentity  in one transaction: the set-up, the chart, the sync state and the
//                           inventory policy must all be in place; applies the access snapshot
//                           again.
//
// Synchronisation is reached only through BusinessSynchronization. Failures are
// BusinessWorkspaceError with the fixed texts below, or the set-up's and runtime's errors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/platform/database/database_runtime.h"
#include "app/platform/workspaces/account_profile.h"
#include "app/platform/workspaces/business_accounting_setup.h"
#include "app/platform/workspaces/workspace_access_port.h"

namespace kestrova::app {

namespace business_text {
inline constexpr const char* kSetupIncomplete = "The business accounting setup is incomplete.";
inline constexpr const char* kWorkspaceChanged = "The onboarding workspace changed.";
inline constexpr const char* kAnotherBusiness = "The local workspace belongs to another business.";
inline constexpr const char* kBusinessChanged = "The onboarding business changed.";
inline constexpr const char* kSyncIncomplete = "The business synchronisation did not complete.";
inline constexpr const char* kLocalSetupIncomplete =
    "The local business workspace setup is incomplete.";
}  // namespace business_text

class BusinessWorkspaceError : public AppError {
 public:
  using AppError::AppError;
};

class SyncIncompleteError : public BusinessWorkspaceError {
 public:
  SyncIncompleteError() : BusinessWorkspaceError(business_text::kSyncIncomplete) {}
};

// A business as enrolment delivers it, with the membership and policy of the enrolled person.
struct BusinessEnrollment {
  int64_t businessId = 0;
  std::string businessName;
  std::string businessPhone;
  std::string businessAddress;
  std::string country;                  // the business settings' country
  std::optional<std::string> currency;  // the business settings' currency
  bool automaticSyncEnabled = false;
  bool legacy = false;  // created before set-ups were recorded
  std::optional<std::string> setupCurrency;
  std::optional<std::string> templateKey;
  std::optional<int64_t> templateVersion;
  std::string deviceInstallId;
  Json membership;  // {"role", "status"}
  Json policy;      // {"version", "role_label", "permissions"}
};

// One manual synchronisation run as the synchronisation engine reports it.
struct SyncRunReport {
  bool hasMoreWork = false;
  int64_t conflicts = 0;
  int64_t received = 0;
  int64_t applied = 0;
  std::string status;  // "active", ...
  std::string mode;    // "normal", "download_first"
  std::optional<int64_t> businessId;
};

// The synchronisation engine as business workspaces use it.
class BusinessSynchronization {
 public:
  virtual ~BusinessSynchronization() = default;
  // A joined workspace downloads the business first.
  virtual void prepareDownloadFirstJoin(TransactionContext& context, int64_t businessId) = 0;
  // The sync state names the business and is enabled.
  virtual void linkAndEnable(TransactionContext& context, int64_t businessId) = 0;
  virtual void storeMembership(TransactionContext& context, const std::string& role,
                               const std::string& status) = 0;
  virtual SyncRunReport runManualSync() = 0;
  struct State {
    std::optional<int64_t> businessId;
    std::string mode;  // initialisation mode
  };
  virtual State readSyncState(SqlExecutor& executor) = 0;
};

// The access snapshot of an enrolment, checked: an active owner or staff membership, a policy with
// a safe-integer version, a known role label and boolean grants (BusinessContextError "The
// business access snapshot is invalid." otherwise).
BusinessAccessSnapshot businessAccessSnapshot(const BusinessEnrollment& enrollment);

AccountingSetupResult prepareBusinessWorkspace(
    DatabaseRuntime& runtime, const BusinessEnrollment& enrollment, const std::string& source,
    const std::function<void()>& assertCurrent, const AccountProfile& profile,
    const WorkspaceAccessPort& access, BusinessSynchronization& sync);

// currentBusinessId: the business the onboarding is for now (checked between runs).
SyncRunReport completeBusinessWorkspace(BusinessSynchronization& sync, int64_t businessId,
                                        const std::function<int64_t()>& currentBusinessId);

void activateBusinessIdentity(DatabaseRuntime& runtime, const BusinessEnrollment& enrollment,
                              const WorkspaceAccessPort& access, BusinessSynchronization& sync);

}  // namespace kestrova::app
