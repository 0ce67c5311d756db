// The database runtime of one page: the public database operations of the business core.
// STABLE INTERFACE: schema, migrations and the business domain build on it.
//
//   getDatabase()                       opens (if needed), migrates and initialises accounting;
//                                       returns the unleased handle (after pending maintenance;
//                                       from inside a unit of work while maintenance is pending
//                                       it fails with DatabaseAdmissionClosedError instead of
//                                       waiting for itself). Another workspace's database still
//                                       open is first closed as maintenance.
//   withDatabaseTransaction(work)       work(TransactionContext&) in a transaction under a fresh
//                                       lease; returns what work returns
//   withBusinessAccountingSetupTransaction(mode, work)
//                                       the same for the first accounting set-up (migrations with
//                                       that set-up mode; no accounting
//                                       initialisation/housekeeping)
//   withRecoveredDatabaseTransaction(work)
//                                       closes the database (recovering any lease), then runs a
//                                       transaction fenced by a recovery receipt
//   execAsync / runAsync / getFirstAsync / getAllAsync
//                                       one plain access each (statements autocommit)
//   switchWorkspace(activate)           closes the database as maintenance, then activates another
//                                       workspace (queued work first, later work refused)
//   withDatabaseMaintenance(task), closeDatabase(), withClosedDatabaseMaintenance(task),
//   replaceDatabaseWithMaintenance(name, replace, check), withDatabaseShutdown(task)
//   sqlFor(context)                     the context, or an executor of plain accesses
//   afterCommitForWorkspace(context, effect)
//
// Every unit of work is admitted by the page's TransactionCoordinator (FIFO) and holds exactly one
// host lease from acquisition to release. What later parts of the system fill in (the active
// workspace profile, migrations, accounting initialisation, the inventory valuation rebuild) comes
// in through DatabaseRuntimeHooks. Calls block the calling thread; they may come from several
// threads. A transaction's work must use its context, not the runtime (a nested runtime call from
// the work's own thread is refused instead of waiting for itself).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/platform/database/background_operations.h"
#include "app/platform/database/desktop_database_client.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/clock.h"

namespace kestrova::app {

// The active workspace as the database runtime needs it.
struct WorkspaceProfile {
  std::string accountId;
  std::string databaseName;
  std::string state;  // "draft", "activated", ...
  std::optional<std::string> businessId;
  bool standaloneResetPending = false;
  std::string label;  // shown to the user (backup file names)
  WorkspaceIdentity identity() const { return {accountId, databaseName}; }
};

struct MigrationOptions {
  std::optional<std::string> setupMode;
  bool requireExistingSchema = false;
};

struct DatabaseRuntimeHooks {
  // The active workspace profile (nullopt: none). Required.
  std::function<std::optional<WorkspaceProfile>()> activeProfile;
  // Brings the database to the current schema; sends its own BEGIN / COMMIT through execAsync.
  std::function<void(SqlDatabase& database, const MigrationOptions& options)> runMigrations;
  // Makes sure the chart of accounts exists (once per open).
  std::function<void(SqlDatabase& database)> ensureAccountingInitialized;
  // Rebuilds inventory valuation when the stored state asks for it (inside a transaction).
  std::function<void(TransactionContext& context)> rebuildInventoryValuation;
  // Where stray errors go (error-reporting service). Optional.
  ErrorReporter reportError;
  // Observability events ({"name", "category", "level", "message"}). Optional.
  std::function<void(const Json& event)> recordEvent;
  // The record work of preparing an imported backup that belongs to later parts of the system:
  // refuse incomplete payment allocation history (BackupImportIncompleteAllocationHistoryError),
  // reset sync for a workspace copy, mark point-of-sale device bindings untrusted. Runs inside the
  // preparation's transaction. Optional.
  std::function<void(SqlDatabase& database, const std::optional<std::string>& accountId)>
      prepareImportedRecords;
  // Whether the workspace is linked to a business beyond what its database says (for example the
  // business context of the session). Optional; the database's own state is always checked.
  std::function<bool()> workspaceLinkedToBusiness;
};

class DatabaseRuntime {
 public:
  DatabaseRuntime(std::shared_ptr<DesktopDatabaseClient> client, DatabaseRuntimeHooks hooks,
                  std::shared_ptr<const Clock> clock = nullptr);
  ~DatabaseRuntime();
  DatabaseRuntime(const DatabaseRuntime&) = delete;
  DatabaseRuntime& operator=(const DatabaseRuntime&) = delete;

  std::shared_ptr<DesktopDatabaseHandle> getDatabase();
  std::string getActiveDatabaseName();

  template <typename Work>
  auto withDatabaseTransaction(Work&& work) {
    return coordinator_.transaction(activeIdentity(), acquirer(std::nullopt),
                                    std::forward<Work>(work));
  }

  template <typename Work>
  auto withBusinessAccountingSetupTransaction(const std::string& mode, Work&& work) {
    return coordinator_.transaction(activeIdentity(), acquirer(mode), std::forward<Work>(work));
  }

  template <typename Work>
  auto withRecoveredDatabaseTransaction(Work&& work) {
    auto follow = prepareRecoveredTransaction();
    return follow.operation->database([&] {
      return coordinator_.transaction(follow.operation->identity().workspace(),
                                      acquirer(std::nullopt), work, follow.receipt);
    });
  }

  void execAsync(const std::string& sql);
  RunResult runAsync(const std::string& sql, const SqlParams& params = {});
  std::optional<Json> getFirstAsync(const std::string& sql, const SqlParams& params = {});
  std::vector<Json> getAllAsync(const std::string& sql, const SqlParams& params = {});

  void withDatabaseMaintenance(const std::function<void(DesktopDatabaseHandle& database)>& task);
  void closeDatabase();
  void withClosedDatabaseMaintenance(const std::function<void()>& task);
  void replaceDatabaseWithMaintenance(
      const std::string& name, const std::function<void()>& replace,
      const std::function<void(DesktopDatabaseHandle& database)>& check = {});
  // Makes another workspace the active one: as maintenance, work already queued (on the old
  // workspace) finishes first and work requested meanwhile is refused with
  // DatabaseAdmissionClosedError; the old database is closed (its leases recovered), then activate
  // changes the active profile. The new workspace's database opens on its next use. When activate
  // fails, the old database stays closed and reopens on its next use.
  void switchWorkspace(const std::function<void()>& activate);
  // Runs task as closed-database maintenance once; afterwards admission stays closed for the rest
  // of the page's life. Later calls return at once; after a failed task the next call tries again.
  void withDatabaseShutdown(const std::function<void()>& task);

  SqlExecutor& sqlFor(TransactionContext* context);
  void afterCommitForWorkspace(TransactionContext& context, std::function<void()> effect);

  TransactionCoordinator& transactionCoordinator() { return coordinator_; }
  BackgroundOperations& backgroundOperations() { return background_; }
  DesktopDatabaseClient& client() { return *client_; }
  const DatabaseRuntimeHooks& hooks() const { return hooks_; }
  std::optional<WorkspaceProfile> activeProfile() const;
  // The identity of the active workspace; fails with "Active account is not initialized.".
  WorkspaceIdentity activeIdentity() const;

 private:
  class LeasedAdapter;
  class PlainExecutor;
  struct RecoveredStart {
    std::shared_ptr<BackgroundOperation> operation;
    RecoveryReceiptPtr receipt;
  };

  AdapterAcquirer acquirer(std::optional<std::string> setupMode);
  std::unique_ptr<TransactionAdapter> acquire(const WorkspaceIdentity& identity,
                                              const std::optional<std::string>& setupMode);
  std::shared_ptr<DesktopDatabaseHandle> ensureOpenLocked(
      const std::optional<std::string>& setupMode);
  void runMigrationsLocked(const WorkspaceProfile& profile,
                           const std::optional<std::string>& setupMode);
  void housekeeping(TransactionAdapter& adapter);
  void closeLocked();
  void forgetOpenLocked();
  void runMaintenance(const std::function<void()>& task, bool keepClosed = false);
  void waitForMaintenance();
  bool inMaintenanceTask();
  bool openElsewhereLocked() const;
  RecoveredStart prepareRecoveredTransaction();
  void leaseReleased(const DesktopLease* lease);
  void report(std::exception_ptr error) const;

  std::shared_ptr<DesktopDatabaseClient> client_;
  DatabaseRuntimeHooks hooks_;
  std::shared_ptr<const Clock> clock_;
  TransactionCoordinator coordinator_;
  BackgroundOperations background_;
  std::unique_ptr<PlainExecutor> plainExecutor_;

  // The open database and what has been done for this open (guarded by openMutex_).
  std::recursive_mutex openMutex_;
  std::shared_ptr<DesktopDatabaseHandle> database_;
  std::string openDatabaseName_;
  bool migrationsDone_ = false;
  bool accountingDone_ = false;
  bool valuationReady_ = false;
  bool operationalRecoveryComplete_ = false;
  std::shared_ptr<DesktopLease> activeDesktopLease_;
  std::shared_ptr<PendingLeaseAcquisition> pendingDesktopLease_;

  // Maintenance published to getDatabase() (guarded by maintenanceMutex_).
  std::mutex maintenanceMutex_;
  std::condition_variable maintenanceChanged_;
  int publishedMaintenance_ = 0;
  // The threads running a published maintenance (a thread runs one at a time).
  std::multiset<std::thread::id> maintenanceThreads_;
  bool shutDown_ = false;
  std::mutex shutdownMutex_;
};

// A migration failure with "foreign key constraint failed" in its message gets the violations
// appended ("\nforeign_key_check: table=..., rowid=..., parent=..., fkid=..., from=..., to=..."
// joined by " | "); otherwise (or when the lookup fails or finds nothing) nullptr.
std::exception_ptr enrichForeignKeyFailure(SqlDatabase& database, const std::exception& failure);

}  // namespace kestrova::app
