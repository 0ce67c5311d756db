// The errors of the database client, the transaction coordinator and the database runtime, with
// their fixed texts. STABLE INTERFACE: business code catches these classes.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "app/platform/app_error.h"

namespace kestrova::app {

class PendingLeaseAcquisition;

// Fixed texts of this module (one place).
namespace database_text {
inline constexpr const char* kSqliteBridgeUnavailable =
    "Desktop SQLite bridge is not available in this runtime.";
inline constexpr const char* kBackupBridgeUnavailable =
    "Desktop backup bridge is not available in this runtime.";
inline constexpr const char* kNamedParametersUnsupported =
    "Desktop SQLite currently supports positional bind parameters only.";
inline constexpr const char* kOwnershipMustBeResolved =
    "Desktop database ownership must be resolved before acquiring another lease.";
inline constexpr const char* kInvalidLeaseGrant = "Invalid desktop lease grant.";
inline constexpr const char* kInvalidReconciliation =
    "Invalid desktop lease reconciliation response.";
inline constexpr const char* kOwnershipChanged =
    "Desktop connection ownership changed before controlled close. Restart the desktop host "
    "before lifecycle work.";
inline constexpr const char* kInvalidFencedClose = "Invalid desktop fenced-close response.";
inline constexpr const char* kLeaseNotLive =
    "Desktop database lease has been released or recovered.";
inline constexpr const char* kLeasedClose =
    "Close a leased desktop database through controlled recovery.";
inline constexpr const char* kInvalidRecovery = "Invalid desktop lease recovery response.";
inline constexpr const char* kInvalidReloadRecord =
    "Invalid desktop database reload recovery record. Restart the desktop app.";
inline constexpr const char* kInvalidReloadReconciliation =
    "Invalid desktop reload lease reconciliation response.";
inline constexpr const char* kInvalidReloadRecovery = "Invalid desktop reload recovery response.";
inline constexpr const char* kInvalidReloadFencedClose =
    "Invalid desktop reload fenced-close response.";
inline constexpr const char* kAdmissionClosed =
    "Database maintenance is pending; transaction admission is closed.";
inline constexpr const char* kOutcomeUnknown =
    "Transaction completion could not be confirmed. Reconcile persisted state before retrying.";
inline constexpr const char* kScopeContract =
    "Transaction callback returned with scoped work still in flight. Await all statements and "
    "savepoints.";
inline constexpr const char* kMustCloseAfterUncertain =
    "Database must be closed after an uncertain transaction outcome.";
inline constexpr const char* kStandaloneControl = "Standalone transaction control is prohibited.";
inline constexpr const char* kScopedSqlRefused =
    "Transaction and lifecycle SQL is not allowed on a scoped executor.";
inline constexpr const char* kContextCompleted = "Transaction context is completed or invalidated.";
inline constexpr const char* kContextInvalidated =
    "Transaction context is invalidated by a SQL failure.";
inline constexpr const char* kContextBusy =
    "Transaction context is busy; await work and use the nested context.";
inline constexpr const char* kNestedCleanupFailed = "Nested transaction cleanup failed.";
inline constexpr const char* kStaleFence =
    "The database recovery fence is stale or belongs to another workspace.";
inline constexpr const char* kFenceChanged =
    "The database recovery fence changed during acquisition.";
inline constexpr const char* kRecoveryFenceRequired =
    "A confirmed database recovery fence is required.";
inline constexpr const char* kOwnershipUnresolved = "Database ownership remains unresolved.";
inline constexpr const char* kOperationCancelled =
    "The background operation was cancelled by database maintenance.";
inline constexpr const char* kRequiresDisconnected =
    "Database replacement requires a disconnected workspace.";
inline constexpr const char* kIncompleteAllocationHistory =
    "settings.backup.incompleteAllocationHistory";
inline constexpr const char* kAccountingSetupPending = "Business accounting setup is pending";
inline constexpr const char* kActiveAccountMissing = "Active account is not initialized.";
inline constexpr const char* kWorkspaceChangedBeforeAcquisition =
    "The active workspace changed before transaction acquisition.";
inline constexpr const char* kWorkspaceChangedBeforeRecovery =
    "The active workspace changed before database recovery.";
inline constexpr const char* kPendingLeaseMismatch =
    "Pending desktop lease does not match the captured database.";
inline constexpr const char* kWorkspaceChangedDuringImport =
    "The active workspace changed during database import.";
inline constexpr const char* kWorkspaceChangedBeforeExport =
    "The workspace changed before backup export.";
inline constexpr const char* kStandaloneResetPending = "An interrupted workspace reset is pending.";
inline constexpr const char* kIntegrityCheckFailed =
    "Selected backup failed its database integrity check.";
inline constexpr const char* kBrokenRelationships =
    "Selected backup contains broken record relationships.";
inline constexpr const char* kWorkspaceChangedDuringStartup = "Workspace changed during startup";
inline constexpr const char* kWaitsForItself =
    "Database work cannot wait for itself; use the transaction context it was given.";
inline constexpr const char* kInvalidRunResponse = "Invalid desktop SQLite run response.";
inline constexpr const char* kInvalidQueryResponse = "Invalid desktop SQLite query response.";
inline constexpr const char* kInvalidOpenResponse = "Invalid desktop SQLite open response.";
inline constexpr const char* kInvalidExistsResponse = "Invalid desktop SQLite exists response.";
inline constexpr const char* kInvalidInterruptResponse =
    "Invalid desktop SQLite interrupt response.";
}  // namespace database_text

// A plain failure of the database client with one of the texts above, or a host rejection text.
class DatabaseError : public AppError {
 public:
  using AppError::AppError;
};

// A workspace whose standalone reset was interrupted: reason() is "pending" (the database stays
// closed until the reset is recovered) or "changed" (the record does not belong to the workspace or
// is malformed).
class StandaloneResetError : public AppError {
 public:
  StandaloneResetError(const std::string& message, std::string reason)
      : AppError(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

class DatabaseAdmissionClosedError : public AppError {
 public:
  DatabaseAdmissionClosedError() : AppError(database_text::kAdmissionClosed) {}
};

// The end of a transaction (or of a lease) could not be observed. originalError is the failure
// that made it unknown.
class TransactionOutcomeUnknownError : public AppError {
 public:
  explicit TransactionOutcomeUnknownError(std::exception_ptr originalError)
      : AppError(database_text::kOutcomeUnknown), originalError_(std::move(originalError)) {}
  const std::exception_ptr& originalError() const { return originalError_; }

 private:
  std::exception_ptr originalError_;
};

// The grant of a lease could not be confirmed either way; pending() can reconcile or fence it.
class DesktopLeaseAcquisitionUnknownError : public TransactionOutcomeUnknownError {
 public:
  DesktopLeaseAcquisitionUnknownError(std::exception_ptr lastError,
                                      std::shared_ptr<PendingLeaseAcquisition> pending)
      : TransactionOutcomeUnknownError(std::move(lastError)), pending_(std::move(pending)) {}
  const std::shared_ptr<PendingLeaseAcquisition>& pending() const { return pending_; }

 private:
  std::shared_ptr<PendingLeaseAcquisition> pending_;
};

// Every access while the coordinator is uncertain; cause() is the error that made it uncertain.
class DatabaseUncertainError : public AppError {
 public:
  explicit DatabaseUncertainError(std::exception_ptr cause)
      : AppError(database_text::kMustCloseAfterUncertain), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

class TransactionScopeContractError : public AppError {
 public:
  TransactionScopeContractError() : AppError(database_text::kScopeContract) {}
};

class WorkspaceOperationCancelledError : public AppError {
 public:
  WorkspaceOperationCancelledError() : AppError(database_text::kOperationCancelled) {}
};
using BackgroundOperationCancelledError = WorkspaceOperationCancelledError;

class BackupImportRequiresDisconnectedWorkspaceError : public AppError {
 public:
  BackupImportRequiresDisconnectedWorkspaceError()
      : AppError(database_text::kRequiresDisconnected) {}
};

class BackupImportIncompleteAllocationHistoryError : public AppError {
 public:
  BackupImportIncompleteAllocationHistoryError()
      : AppError(database_text::kIncompleteAllocationHistory,
                 database_text::kIncompleteAllocationHistory) {}
};

// Raised by the migrations when a business workspace has no schema yet (its accounting set-up is
// still to be done); the runtime forgets the attempt and passes it on.
class BusinessAccountingSetupPendingError : public AppError {
 public:
  BusinessAccountingSetupPendingError() : AppError(database_text::kAccountingSetupPending) {}
};

// True when error is (or derives from) TransactionOutcomeUnknownError.
bool isOutcomeUnknown(const std::exception_ptr& error);

}  // namespace kestrova::app
