/*
 * Runs the bodies of transactions and savepoints and guards the statements they send. A statement
 * goes through enter, the scoped-SQL check, the adapter and leave; the scope mutex covers only the
 * bookkeeping, not the adapter call, so a second caller is refused rather than blocked. A
 * savepoint holds its parent's in-flight slot while its body works on a child scope, then hands
 * surviving effects to the parent. The scopes of a transaction share one state, whose
 * nestedCleanupFailed flag stops them all once savepoint control SQL has failed.
 */
#include "app/platform/database/transaction_scope.h"

#include "app/platform/database/database_errors.h"
#include "app/platform/database/scoped_sql.h"

namespace kestrova::app {
namespace detail {

// The caller must hold mutex. The order of the tests picks the error: a closed scope reports
// completion even when a statement had also failed in it.
void Scope::checkUsableLocked() const {
  if (!open)
    throw DatabaseError(database_text::kContextCompleted);
  if (statementFailed || transaction->nestedCleanupFailed.load())
    throw DatabaseError(database_text::kContextInvalidated);
  if (inFlight)
    throw DatabaseError(database_text::kContextBusy);
}

void Scope::enter() {
  std::lock_guard lock(mutex);
  checkUsableLocked();
  inFlight = true;
}

void Scope::leave(std::exception_ptr statementError) {
  {
    std::lock_guard lock(mutex);
    inFlight = false;
    // Only the first failure is kept, because runAndClose rethrows it as the cause; later ones
    // must not replace it.
    if (statementError && !statementFailed) {
      statementFailed = true;
      statementFailure = statementError;
    }
  }
  idle.notify_all();
}

void Scope::addEffect(Effects Scope::*list, std::function<void()> effect) {
  std::lock_guard lock(mutex);
  checkUsableLocked();
  (this->*list).push_back(std::move(effect));
}

void Scope::runAndClose(const std::function<void(TransactionContext&)>& work,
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
    // Closing before the wait stops new statements from starting while one on another thread
    // drains. The in-flight flag is sampled first because it is always false once the wait ends.
    open = false;
    inFlightAtReturn = inFlight;
    idle.wait(lock, [&] { return !inFlight; });
    failure = statementFailure;
  }
  // The work's own exception wins, then a statement left running, then a failure the work
  // swallowed. For example, work that catches a failed insert and returns normally has no
  // workError, yet the scope still fails with the insert's error.
  if (workError)
    std::rethrow_exception(workError);
  if (inFlightAtReturn)
    throw TransactionScopeContractError();
  if (failure)
    std::rethrow_exception(failure);
}

void runEffects(const Effects& effects, bool reverse, const TransactionCoordinator& owner) {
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

}  // namespace detail

namespace {

// One statement of a scope: SQL the rule refuses leaves the scope usable; a statement that fails
// invalidates it.
template <typename Statement>
auto runScopedStatement(detail::Scope& scope, const std::string& sql, Statement&& statement) {
  scope.enter();
  try {
    checkScopedSql(sql);
  } catch (...) {
    scope.leave(nullptr);
    throw;
  }
  try {
    auto result = statement(*scope.transaction->adapter);
    scope.leave(nullptr);
    return result;
  } catch (...) {
    scope.leave(std::current_exception());
    throw;
  }
}

void append(detail::Effects& to, detail::Effects&& from) {
  for (auto& effect : from)
    to.push_back(std::move(effect));
  from.clear();
}

}  // namespace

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
  return runScopedStatement(*scope_, sql,
                            [&](TransactionAdapter& adapter) { return adapter.run(sql, params); });
}

std::vector<Json> TransactionContext::doGetAll(const std::string& sql, const SqlParams& params) {
  return runScopedStatement(
      *scope_, sql, [&](TransactionAdapter& adapter) { return adapter.getAll(sql, params); });
}

void TransactionContext::savepoint(const std::function<void(TransactionContext&)>& body) {
  detail::Scope& parent = *scope_;
  const auto& transaction = parent.transaction;
  TransactionCoordinator& coordinator = *transaction->coordinator;
  TransactionAdapter& adapter = *transaction->adapter;
  parent.enter();
  // Frees the parent's slot on every exit, exceptions included. It passes no error, so a failed
  // savepoint body does not by itself invalidate the parent.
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
      // Without a confirmed release the child's commit effects are dropped, while its rollback
      // effects move to the parent to wait for the outer rollback.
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
    // ROLLBACK TO undoes the writes but leaves the savepoint on the stack, so RELEASE must follow
    // to remove it.
    adapter.control("ROLLBACK TO SAVEPOINT " + name);
    adapter.control("RELEASE SAVEPOINT " + name);
  } catch (...) {
    cleanedUp = false;
    transaction->nestedCleanupFailed.store(true);
    coordinator.report(std::current_exception());
  }
  if (!cleanedUp) {
    // The child's writes may still be in place, so its rollback effects are deferred to the parent
    // instead of running now.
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
  // The caller gets the work's error even when the cleanup failed too; the cleanup error is only
  // reported.
  std::rethrow_exception(workError);
}

void assertRecoveredTransactionContext(const TransactionContext& context) {
  if (!context.isRecovered())
    throw DatabaseError(database_text::kRecoveryFenceRequired);
}

}  // namespace kestrova::app
