#include "app/platform/database/transaction_coordinator.h"

#include <atomic>

#include "app/platform/database/database_errors.h"
#include "app/platform/database/scoped_sql.h"

namespace kestrova::app {

namespace detail {

// What all scopes of one transaction share.
struct TransactionState {
  TransactionCoordinator* coordinator = nullptr;
  TransactionAdapter* adapter = nullptr;
  WorkspaceIdentity identity;
  bool recovered = false;
  std::atomic<bool> nestedCleanupFailed{false};
};

using Effects = std::vector<std::function<void()>>;

// One transaction or savepoint body.
struct Scope {
  std::shared_ptr<TransactionState> transaction;
  std::mutex mutex;
  std::condition_variable idle;
  bool open = true;
  bool inFlight = false;
  bool statementFailed = false;
  std::exception_ptr statementFailure;
  Effects afterCommit;
  Effects afterRollback;

  // Throws when the scope takes no more work: completed, invalidated, or busy.
  void checkUsableLocked() const {
    if (!open)
      throw DatabaseError(database_text::kContextCompleted);
    if (statementFailed || transaction->nestedCleanupFailed.load())
      throw DatabaseError(database_text::kContextInvalidated);
    if (inFlight)
      throw DatabaseError(database_text::kContextBusy);
  }

  // Starts one statement or savepoint; throws when the scope cannot take it.
  void enter() {
    std::lock_guard lock(mutex);
    checkUsableLocked();
    inFlight = true;
  }

  // Registers an effect; refused like a statement when the scope cannot take work.
  void addEffect(Effects Scope::*list, std::function<void()> effect) {
    std::lock_guard lock(mutex);
    checkUsableLocked();
    (this->*list).push_back(std::move(effect));
  }

  void leave(std::exception_ptr statementError) {
    {
      std::lock_guard lock(mutex);
      inFlight = false;
      if (statementError && !statementFailed) {
        statementFailed = true;
        statementFailure = statementError;
      }
    }
    idle.notify_all();
  }

  // Runs the scope's work and closes the scope: the work's failure, a statement left in flight, or
  // a failed statement make the scope fail.
  void runAndClose(const std::function<void(TransactionContext&)>& work,
                   const std::shared_ptr<Scope>& self) {
    std::exception_ptr workError;
    try {
      TransactionContext context(self);
      work(context);
    } catch (...) {
      workError = std::current_exception();
    }
    bool inFlightAtReturn = false;
    std::exception_ptr failure;
    {
      std::unique_lock lock(mutex);
      open = false;
      inFlightAtReturn = inFlight;
      idle.wait(lock, [&] { return !inFlight; });
      failure = statementFailure;
    }
    if (workError)
      std::rethrow_exception(workError);
    if (inFlightAtReturn)
      throw TransactionScopeContractError();
    if (failure)
      std::rethrow_exception(failure);
  }
};

}  // namespace detail

namespace {

void runEffects(const detail::Effects& effects, bool reverse, const TransactionCoordinator& owner) {
  const auto runOne = [&](const std::function<void()>& effect) {
    try {
      effect();
    } catch (...) {
      owner.report(std::current_exception());
    }
  };
  if (reverse) {
    for (auto it = effects.rbegin(); it != effects.rend(); ++it)
      runOne(*it);
  } else {
    for (const auto& effect : effects)
      runOne(effect);
  }
}

void append(detail::Effects& to, detail::Effects&& from) {
  for (auto& effect : from)
    to.push_back(std::move(effect));
  from.clear();
}

}  // namespace

// ---- TransactionContext ----

const WorkspaceIdentity& TransactionContext::identity() const {
  return scope_->transaction->identity;
}

bool TransactionContext::isRecovered() const {
  return scope_->transaction->recovered;
}

void TransactionContext::afterCommit(std::function<void()> effect) {
  scope_->addEffect(&detail::Scope::afterCommit, std::move(effect));
}

void TransactionContext::afterRollback(std::function<void()> effect) {
  scope_->addEffect(&detail::Scope::afterRollback, std::move(effect));
}

RunResult TransactionContext::doRun(const std::string& sql, const SqlParams& params) {
  scope_->enter();
  try {
    checkScopedSql(sql);
  } catch (...) {
    scope_->leave(nullptr);
    throw;
  }
  try {
    RunResult result = scope_->transaction->adapter->run(sql, params);
    scope_->leave(nullptr);
    return result;
  } catch (...) {
    scope_->leave(std::current_exception());
    throw;
  }
}

std::vector<Json> TransactionContext::doGetAll(const std::string& sql, const SqlParams& params) {
  scope_->enter();
  try {
    checkScopedSql(sql);
  } catch (...) {
    scope_->leave(nullptr);
    throw;
  }
  try {
    auto rows = scope_->transaction->adapter->getAll(sql, params);
    scope_->leave(nullptr);
    return rows;
  } catch (...) {
    scope_->leave(std::current_exception());
    throw;
  }
}

void TransactionContext::savepoint(const std::function<void(TransactionContext&)>& body) {
  detail::Scope& parent = *scope_;
  const auto& transaction = parent.transaction;
  TransactionCoordinator& coordinator = *transaction->coordinator;
  TransactionAdapter& adapter = *transaction->adapter;
  parent.enter();
  struct LeaveParent {
    detail::Scope& parent;
    ~LeaveParent() { parent.leave(nullptr); }
  } leaveParent{parent};

  const std::string name = "scoped_" + std::to_string(coordinator.nextSavepointNumber());
  try {
    adapter.control("SAVEPOINT " + name);
  } catch (...) {
    transaction->nestedCleanupFailed.store(true);
    throw;
  }

  auto child = std::make_shared<detail::Scope>();
  child->transaction = transaction;
  std::exception_ptr workError;
  try {
    child->runAndClose(body, child);
  } catch (...) {
    workError = std::current_exception();
  }

  const auto moveChildEffects = [&](bool commitEffectsToo) {
    std::lock_guard lock(parent.mutex);
    if (commitEffectsToo)
      append(parent.afterCommit, std::move(child->afterCommit));
    append(parent.afterRollback, std::move(child->afterRollback));
  };

  if (!workError) {
    try {
      adapter.control("RELEASE SAVEPOINT " + name);
    } catch (...) {
      transaction->nestedCleanupFailed.store(true);
      coordinator.report(std::current_exception());
      moveChildEffects(false);
      throw;
    }
    moveChildEffects(true);
    return;
  }

  bool cleanedUp = true;
  try {
    adapter.control("ROLLBACK TO SAVEPOINT " + name);
    adapter.control("RELEASE SAVEPOINT " + name);
  } catch (...) {
    cleanedUp = false;
    transaction->nestedCleanupFailed.store(true);
    coordinator.report(std::current_exception());
  }
  if (!cleanedUp) {
    moveChildEffects(false);
  } else {
    // The savepoint's own writes are gone now: its rollback effects run at once, newest first.
    detail::Effects failed;
    for (auto it = child->afterRollback.rbegin(); it != child->afterRollback.rend(); ++it) {
      try {
        (*it)();
      } catch (...) {
        coordinator.report(std::current_exception());
        failed.push_back(*it);
      }
    }
    std::lock_guard lock(parent.mutex);
    append(parent.afterRollback, std::move(failed));
  }
  std::rethrow_exception(workError);
}

void assertRecoveredTransactionContext(const TransactionContext& context) {
  if (!context.isRecovered())
    throw DatabaseError(database_text::kRecoveryFenceRequired);
}

// ---- PlainAccessExecutor ----

void PlainAccessExecutor::control(const std::string&) {
  throw DatabaseError(database_text::kStandaloneControl);
}

void PlainAccessExecutor::exec(const std::string& sql) {
  checkScopedSql(sql);
  adapter_.control(sql);
}

RunResult PlainAccessExecutor::doRun(const std::string& sql, const SqlParams& params) {
  checkScopedSql(sql);
  return adapter_.run(sql, params);
}

std::vector<Json> PlainAccessExecutor::doGetAll(const std::string& sql, const SqlParams& params) {
  checkPlainRead(sql, params);
  return adapter_.getAll(sql, params);
}

// ---- TransactionCoordinator ----

// The turn of one ticket: waits until the ticket is served, passes the turn on when destroyed.
class TransactionCoordinator::Turn {
 public:
  Turn(TransactionCoordinator& owner, uint64_t ticket) : owner_(owner) {
    std::unique_lock lock(owner_.mutex_);
    owner_.turnChanged_.wait(lock, [&] { return owner_.serving_ == ticket; });
    owner_.servingThread_ = std::this_thread::get_id();
  }
  ~Turn() {
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.servingThread_ = std::thread::id();
      ++owner_.serving_;
    }
    owner_.turnChanged_.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  TransactionCoordinator& owner_;
};

TransactionCoordinator::TransactionCoordinator(ErrorReporter reportError)
    : reportError_(std::move(reportError)) {}

void TransactionCoordinator::report(std::exception_ptr error) const {
  if (reportError_ && error)
    reportError_(error);
}

uint64_t TransactionCoordinator::nextSavepointNumber() {
  std::lock_guard lock(mutex_);
  return ++savepointCounter_;
}

bool TransactionCoordinator::uncertain() const {
  std::lock_guard lock(mutex_);
  return uncertain_;
}

bool TransactionCoordinator::servingThisThread() const {
  std::lock_guard lock(mutex_);
  return servingThread_ == std::this_thread::get_id();
}

bool TransactionCoordinator::admissionClosed() const {
  std::lock_guard lock(mutex_);
  return pendingMaintenance_ > 0;
}

void TransactionCoordinator::markUncertain(std::exception_ptr cause) {
  {
    std::lock_guard lock(mutex_);
    uncertain_ = true;
    uncertainCause_ = cause;
  }
  report(cause);
}

uint64_t TransactionCoordinator::admit(bool bypassAdmission) {
  std::lock_guard lock(mutex_);
  if (servingThread_ == std::this_thread::get_id()) {
    throw DatabaseError(database_text::kWaitsForItself);
  }
  if (!bypassAdmission && pendingMaintenance_ > 0)
    throw DatabaseAdmissionClosedError();
  return nextTicket_++;
}

void TransactionCoordinator::throwIfUncertainLocked() const {
  if (uncertain_)
    throw DatabaseUncertainError(uncertainCause_);
}

namespace {

// Acquires an adapter; an unknown outcome makes the coordinator uncertain.
std::unique_ptr<TransactionAdapter> acquireAdapter(TransactionCoordinator& coordinator,
                                                   const AdapterAcquirer& acquire,
                                                   const WorkspaceIdentity& identity) {
  try {
    return acquire(identity);
  } catch (const TransactionOutcomeUnknownError&) {
    coordinator.markUncertain(std::current_exception());
    throw;
  }
}

// Releases the adapter; a failure makes the coordinator uncertain and is raised as an unknown
// outcome.
void releaseAdapter(TransactionCoordinator& coordinator, TransactionAdapter& adapter) {
  try {
    adapter.release();
  } catch (...) {
    const auto unknown =
        std::make_exception_ptr(TransactionOutcomeUnknownError(std::current_exception()));
    coordinator.markUncertain(unknown);
    std::rethrow_exception(unknown);
  }
}

}  // namespace

void TransactionCoordinator::accessCore(const WorkspaceIdentity& identity,
                                        const AdapterAcquirer& acquire,
                                        const std::function<void(PlainAccessExecutor&)>& work) {
  Turn turn(*this, admit(false));
  {
    std::lock_guard lock(mutex_);
    throwIfUncertainLocked();
  }
  auto adapter = acquireAdapter(*this, acquire, identity);
  std::exception_ptr workError;
  try {
    PlainAccessExecutor executor(*adapter);
    work(executor);
  } catch (...) {
    workError = std::current_exception();
  }
  releaseAdapter(*this, *adapter);
  if (workError)
    std::rethrow_exception(workError);
}

void TransactionCoordinator::transactionCore(const WorkspaceIdentity& identity,
                                             const AdapterAcquirer& acquire,
                                             const std::function<void(TransactionContext&)>& work,
                                             const RecoveryReceiptPtr& receipt) {
  detail::Effects commitEffects;
  detail::Effects rollbackEffects;
  std::exception_ptr failure;
  {
    Turn turn(*this, admit(false));
    {
      std::lock_guard lock(mutex_);
      throwIfUncertainLocked();
      if (receipt && (receipt != receipt_ || receipt->identity != identity))
        throw DatabaseError(database_text::kStaleFence);
    }
    auto adapter = acquireAdapter(*this, acquire, identity);
    if (receipt) {
      bool changed = false;
      {
        std::lock_guard lock(mutex_);
        changed = receipt != receipt_;
      }
      if (changed) {
        releaseAdapter(*this, *adapter);
        throw DatabaseError(database_text::kFenceChanged);
      }
    }

    try {
      adapter->control("BEGIN IMMEDIATE");
    } catch (...) {
      const auto unknown =
          std::make_exception_ptr(TransactionOutcomeUnknownError(std::current_exception()));
      markUncertain(unknown);
      std::rethrow_exception(unknown);
    }

    auto state = std::make_shared<detail::TransactionState>();
    state->coordinator = this;
    state->adapter = adapter.get();
    state->identity = identity;
    state->recovered = receipt != nullptr;
    auto root = std::make_shared<detail::Scope>();
    root->transaction = state;
    try {
      root->runAndClose(work, root);
      if (state->nestedCleanupFailed.load())
        throw DatabaseError(database_text::kNestedCleanupFailed);
    } catch (...) {
      failure = std::current_exception();
    }

    if (failure) {
      try {
        adapter->control("ROLLBACK");
      } catch (...) {
        report(std::current_exception());
        markUncertain(std::make_exception_ptr(TransactionOutcomeUnknownError(failure)));
      }
      {
        std::lock_guard lock(root->mutex);
        rollbackEffects = std::move(root->afterRollback);
      }
      try {
        releaseAdapter(*this, *adapter);
      } catch (...) {
        // already uncertain; the work's own failure is what the caller sees
      }
    } else {
      try {
        adapter->control("COMMIT");
        adapter->release();
      } catch (...) {
        const auto unknown =
            std::make_exception_ptr(TransactionOutcomeUnknownError(std::current_exception()));
        markUncertain(unknown);
        std::rethrow_exception(unknown);
      }
      std::lock_guard lock(root->mutex);
      commitEffects = std::move(root->afterCommit);
    }
  }
  // Effects run after the turn has passed on: they may start database work of their own.
  if (failure) {
    runEffects(rollbackEffects, true, *this);
    std::rethrow_exception(failure);
  }
  runEffects(commitEffects, false, *this);
}

void TransactionCoordinator::maintenance(const std::function<void()>& task,
                                         const std::function<void()>& drained,
                                         const std::function<void()>& admitted, bool keepClosed) {
  {
    std::lock_guard lock(mutex_);
    if (servingThread_ == std::this_thread::get_id()) {
      throw DatabaseError(database_text::kWaitsForItself);
    }
    ++pendingMaintenance_;
  }
  bool succeeded = false;
  try {
    if (drained)
      drained();
    if (admitted)
      admitted();
    Turn turn(*this, admit(true));
    task();
    succeeded = true;
  } catch (...) {
    std::lock_guard lock(mutex_);
    --pendingMaintenance_;
    throw;
  }
  if (!(keepClosed && succeeded)) {
    std::lock_guard lock(mutex_);
    --pendingMaintenance_;
  }
}

void TransactionCoordinator::didClose() {
  std::lock_guard lock(mutex_);
  uncertain_ = false;
  uncertainCause_ = nullptr;
  receipt_ = nullptr;
}

RecoveryReceiptPtr TransactionCoordinator::captureRecoveryReceipt(
    const WorkspaceIdentity& identity) {
  std::lock_guard lock(mutex_);
  if (uncertain_)
    throw DatabaseError(database_text::kOwnershipUnresolved);
  auto receipt =
      std::make_shared<const RecoveryReceipt>(RecoveryReceipt{identity, ++receiptSerial_});
  receipt_ = receipt;
  return receipt;
}

}  // namespace kestrova::app
