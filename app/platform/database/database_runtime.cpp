/*
 * Opens the active workspace's database on demand and gives units of work a leased connection to
 * it. Plain accesses and transactions pass the coordinator the active identity and an acquirer;
 * the acquirer leads to acquire(), which opens the database, takes the lease, runs the
 * housekeeping and returns an adapter whose release() ends the lease. Opening goes in a fixed
 * order, migrations before accounting, and a flag for each step lets a later call resume after a
 * failure. The handle, the flags and the lease members are shared under openMutex_, and the
 * identity is checked repeatedly because the active workspace can change between steps.
 */
#include "app/platform/database/database_runtime.h"

#include <algorithm>
#include <cctype>

#include "app/platform/database/database_errors.h"

namespace kestrova::app {
namespace {

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values
  // other than EOF, which bytes of non-ASCII text can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strings are taken as they are because dump() would add quotes: "orders" gives orders, 7 gives 7
// and a missing value gives null.
std::string valueText(const Json& value) {
  if (value.is_string())
    return value.get<std::string>();
  return value.dump();
}

}  // namespace

std::exception_ptr enrichForeignKeyFailure(SqlDatabase& database, const std::exception& failure) {
  const std::string message = failure.what();
  if (lowerCase(message).find("foreign key constraint failed") == std::string::npos)
    return nullptr;
  // A lookup that fails must not hide the migration failure, so any exception in here ends in
  // nullptr and the caller keeps the original.
  try {
    std::vector<std::string> violations;
    for (const Json& violation : database.getAllAsync("PRAGMA foreign_key_check")) {
      const Json table = violation.value("table", Json());
      std::string text = "table=" + valueText(table) +
                         ", rowid=" + valueText(violation.value("rowid", Json())) +
                         ", parent=" + valueText(violation.value("parent", Json())) +
                         ", fkid=" + valueText(violation.value("fkid", Json()));
      for (const Json& key :
           database.getAllAsync("SELECT * FROM pragma_foreign_key_list(?)", {table})) {
        // The fkid of a violation is the id of a key in the child table's list. A violation in
        // orders at rowid 7 with fkid 0 thus gains ", from=customer_id, to=id" from the row with
        // id 0. A key over several columns has several rows with that id; the first one found is
        // used.
        if (key.value("id", Json()) == violation.value("fkid", Json())) {
          text += ", from=" + valueText(key.value("from", Json())) +
                  ", to=" + valueText(key.value("to", Json()));
          break;
        }
      }
      violations.push_back(std::move(text));
    }
    if (violations.empty())
      return nullptr;
    std::string joined;
    for (const auto& violation : violations)
      joined += (joined.empty() ? "" : " | ") + violation;
    return std::make_exception_ptr(DatabaseError(message + "\nforeign_key_check: " + joined));
  } catch (...) {
    return nullptr;
  }
}

// The leased connection of one unit of work.
class DatabaseRuntime::LeasedAdapter final : public TransactionAdapter {
 public:
  LeasedAdapter(DatabaseRuntime& owner, std::shared_ptr<DesktopLease> lease)
      : owner_(owner), lease_(std::move(lease)) {}
  void control(const std::string& sql) override { lease_->handle().execAsync(sql); }
  RunResult run(const std::string& sql, const SqlParams& params) override {
    return lease_->handle().runAsync(sql, params);
  }
  std::vector<Json> getAll(const std::string& sql, const SqlParams& params) override {
    return lease_->handle().getAllAsync(sql, params);
  }
  void release() override {
    // The order matters: if this throws, the runtime still holds the lease in activeDesktopLease_,
    // and closeLocked() can recover it.
    lease_->release();
    owner_.leaseReleased(lease_.get());
  }

 private:
  DatabaseRuntime& owner_;
  std::shared_ptr<DesktopLease> lease_;
};

// sqlFor(nullptr): each statement is one plain access.
class DatabaseRuntime::PlainExecutor final : public SqlExecutor {
 public:
  explicit PlainExecutor(DatabaseRuntime& owner) : owner_(owner) {}

 protected:
  RunResult doRun(const std::string& sql, const SqlParams& params) override {
    // Goes through the coordinator and takes a lease of its own, so two statements in a row are
    // not atomic.
    return owner_.runAsync(sql, params);
  }
  std::vector<Json> doGetAll(const std::string& sql, const SqlParams& params) override {
    return owner_.getAllAsync(sql, params);
  }

 private:
  DatabaseRuntime& owner_;
};

// The coordinator is built from hooks_, not from the moved parameter, and so relies on hooks_
// being declared first. A null clock falls back to the system clock with an empty deleter, as the
// runtime does not own that instance.
DatabaseRuntime::DatabaseRuntime(std::shared_ptr<DesktopDatabaseClient> client,
                                 DatabaseRuntimeHooks hooks, std::shared_ptr<const Clock> clock)
    : client_(std::move(client)),
      hooks_(std::move(hooks)),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {})),
      coordinator_(hooks_.reportError),
      background_([this]() -> std::optional<WorkspaceIdentity> {
        const auto profile = activeProfile();
        if (!profile)
          return std::nullopt;
        return profile->identity();
      }),
      plainExecutor_(std::make_unique<PlainExecutor>(*this)) {}

DatabaseRuntime::~DatabaseRuntime() = default;

void DatabaseRuntime::report(std::exception_ptr error) const {
  if (hooks_.reportError && error)
    hooks_.reportError(error);
}

std::optional<WorkspaceProfile> DatabaseRuntime::activeProfile() const {
  return hooks_.activeProfile ? hooks_.activeProfile() : std::nullopt;
}

WorkspaceIdentity DatabaseRuntime::activeIdentity() const {
  const auto profile = activeProfile();
  if (!profile)
    throw DatabaseError(database_text::kActiveAccountMissing);
  return profile->identity();
}

std::string DatabaseRuntime::getActiveDatabaseName() {
  return activeIdentity().databaseName;
}

// ---- opening ----

std::shared_ptr<DesktopDatabaseHandle> DatabaseRuntime::getDatabase() {
  // openMutex_ is free again while closeDatabase() runs, so another thread may open a database or
  // change the workspace meanwhile; the loop therefore checks everything anew.
  while (true) {
    waitForMaintenance();
    {
      std::lock_guard lock(openMutex_);
      // A maintenance task already holds the turn, so it skips this check and lets
      // ensureOpenLocked() close the other database directly.
      if (inMaintenanceTask() || !openElsewhereLocked())
        return ensureOpenLocked(std::nullopt);
    }
    // Another workspace's database is still open: closing it is maintenance, so work already
    // queued on it finishes first and work arriving meanwhile is refused.
    closeDatabase();
  }
}

// Having no active profile also counts as elsewhere: getDatabase() then closes the open database
// before the missing account is reported.
bool DatabaseRuntime::openElsewhereLocked() const {
  if (openDatabaseName_.empty())
    return false;
  const auto profile = activeProfile();
  return !profile || profile->databaseName != openDatabaseName_;
}

// Needs openMutex_. A step that throws leaves its flag false, so the next call repeats that step
// without reopening the database.
std::shared_ptr<DesktopDatabaseHandle> DatabaseRuntime::ensureOpenLocked(
    const std::optional<std::string>& setupMode) {
  const auto profile = activeProfile();
  if (!profile)
    throw DatabaseError(database_text::kActiveAccountMissing);
  if (profile->standaloneResetPending)
    throw StandaloneResetError(database_text::kStandaloneResetPending, "pending");
  if (!openDatabaseName_.empty() && openDatabaseName_ != profile->databaseName)
    closeLocked();
  if (!database_) {
    database_ = client_->openDesktopDatabaseAsync(profile->databaseName);
    openDatabaseName_ = profile->databaseName;
  }
  // A set-up mode counts only for a draft workspace; for other states the migrations run without
  // it.
  if (!migrationsDone_)
    runMigrationsLocked(*profile, profile->state == "draft" ? setupMode : std::nullopt);
  // Under a set-up mode accountingDone_ stays false, so the next ordinary use of this open still
  // initialises accounting.
  if (!setupMode && !accountingDone_) {
    try {
      if (hooks_.ensureAccountingInitialized)
        hooks_.ensureAccountingInitialized(*database_);
    } catch (const BusinessAccountingSetupPendingError&) {
      // Passed on without a report, unlike other failures.
      throw;
    } catch (...) {
      report(std::current_exception());
      throw;
    }
    accountingDone_ = true;
  }
  return database_;
}

void DatabaseRuntime::runMigrationsLocked(const WorkspaceProfile& profile,
                                          const std::optional<std::string>& setupMode) {
  MigrationOptions options;
  options.setupMode = setupMode;
  const bool draft = profile.state == "draft";
  // A draft without a mode requires an existing schema, and so does an activated workspace with a
  // businessId; a draft with a mode, or an activated workspace without either, does not.
  options.requireExistingSchema =
      !(draft && setupMode) && (draft || profile.businessId.has_value() || setupMode);
  try {
    if (hooks_.runMigrations)
      hooks_.runMigrations(*database_, options);
  } catch (const BusinessAccountingSetupPendingError&) {
    throw;
  } catch (const std::exception& failure) {
    auto enriched = enrichForeignKeyFailure(*database_, failure);
    // The enriched error replaces the original when violations were found, and the same one is
    // both reported and thrown.
    auto raised = enriched ? enriched : std::current_exception();
    report(raised);
    std::rethrow_exception(raised);
  }
  migrationsDone_ = true;
}

// ---- acquisition ----

AdapterAcquirer DatabaseRuntime::acquirer(std::optional<std::string> setupMode) {
  return
      [this, setupMode](const WorkspaceIdentity& identity) { return acquire(identity, setupMode); };
}

std::unique_ptr<TransactionAdapter> DatabaseRuntime::acquire(
    const WorkspaceIdentity& identity, const std::optional<std::string>& setupMode) {
  const auto checkIdentity = [&] {
    const auto profile = activeProfile();
    if (!profile || profile->identity() != identity)
      throw DatabaseError(database_text::kWorkspaceChangedBeforeAcquisition);
  };
  std::lock_guard lock(openMutex_);
  // Time may have passed in the queue since the caller read the identity, and opening runs hooks,
  // so the check is made before and after it.
  checkIdentity();
  ensureOpenLocked(setupMode);
  checkIdentity();

  std::shared_ptr<DesktopLease> lease;
  try {
    lease = client_->acquireDesktopDatabaseLease(identity.databaseName);
  } catch (const DesktopLeaseAcquisitionUnknownError& unknown) {
    // Kept so that closeLocked() can later find out whether the lease was acquired and recover it.
    pendingDesktopLease_ = unknown.pending();
    throw;
  }
  // Recorded before the remaining checks, so a lease whose release fails below can still be
  // recovered by a close.
  activeDesktopLease_ = lease;
  auto adapter = std::make_unique<LeasedAdapter>(*this, lease);
  try {
    checkIdentity();
  } catch (...) {
    const auto mismatch = std::current_exception();
    try {
      adapter->release();
    } catch (...) {
      // A failed release outweighs the identity mismatch, because the state of the lease is no
      // longer known.
      throw TransactionOutcomeUnknownError(std::current_exception());
    }
    std::rethrow_exception(mismatch);
  }
  if (!setupMode) {
    try {
      housekeeping(*adapter);
    } catch (const TransactionOutcomeUnknownError&) {
      // The lease is deliberately not released through the adapter here; it stays in
      // activeDesktopLease_ for closeLocked() to recover.
      throw;
    } catch (...) {
      const auto failure = std::current_exception();
      try {
        adapter->release();
      } catch (...) {
        throw TransactionOutcomeUnknownError(std::current_exception());
      }
      std::rethrow_exception(failure);
    }
  }
  return adapter;
}

void DatabaseRuntime::leaseReleased(const DesktopLease* lease) {
  // acquire() can get here through release() while holding openMutex_ on the same thread, which is
  // why that mutex is recursive.
  std::lock_guard lock(openMutex_);
  // The comparison keeps a late release of an older lease from clearing a newer one.
  if (activeDesktopLease_.get() == lease)
    activeDesktopLease_.reset();
}

// ---- plain access ----

void DatabaseRuntime::execAsync(const std::string& sql) {
  // The identity is read before queueing and compared again in acquire(), so a statement is
  // refused, not run on another database, if the workspace changes in between.
  coordinator_.access(activeIdentity(), acquirer(std::nullopt),
                      [&](PlainAccessExecutor& executor) { executor.exec(sql); });
}

RunResult DatabaseRuntime::runAsync(const std::string& sql, const SqlParams& params) {
  return coordinator_.access(
      activeIdentity(), acquirer(std::nullopt),
      [&](PlainAccessExecutor& executor) { return executor.runAsync(sql, params); });
}

std::optional<Json> DatabaseRuntime::getFirstAsync(const std::string& sql,
                                                   const SqlParams& params) {
  return coordinator_.access(
      activeIdentity(), acquirer(std::nullopt),
      [&](PlainAccessExecutor& executor) { return executor.getFirstAsync(sql, params); });
}

std::vector<Json> DatabaseRuntime::getAllAsync(const std::string& sql, const SqlParams& params) {
  return coordinator_.access(
      activeIdentity(), acquirer(std::nullopt),
      [&](PlainAccessExecutor& executor) { return executor.getAllAsync(sql, params); });
}

SqlExecutor& DatabaseRuntime::sqlFor(TransactionContext* context) {
  if (context)
    return *context;
  return *plainExecutor_;
}

void DatabaseRuntime::afterCommitForWorkspace(TransactionContext& context,
                                              std::function<void()> effect) {
  // Copied now because the effect runs later. If another workspace is active by then, the effect
  // is dropped silently.
  const WorkspaceIdentity identity = context.identity();
  context.afterCommit([this, identity, effect = std::move(effect)] {
    const auto profile = activeProfile();
    if (profile && profile->identity() == identity)
      effect();
  });
}

}  // namespace kestrova::app
