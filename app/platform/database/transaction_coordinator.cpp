#include "app/platform/database/transaction_coordinator.h"

#include "app/platform/database/database_errors.h"
#include "app/platform/database/transaction_scope.h"

namespace kestrova::app {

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
    detail::runEffects(rollbackEffects, true, *this);
    std::rethrow_exception(failure);
  }
  detail::runEffects(commitEffects, false, *this);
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
