// The scopes behind transaction contexts (internal to the coordinator): one scope per transaction
// and one per savepoint, each open until its work returns, with at most one statement or savepoint
// in flight, the first statement failure it saw, and its after-commit and rollback effects.
// Thread-safe (each scope has its own mutex).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app::detail {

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
  void checkUsableLocked() const;
  // Starts one statement or savepoint; throws when the scope cannot take it.
  void enter();
  // Ends it; a statement error invalidates the scope.
  void leave(std::exception_ptr statementError);
  // Registers an effect; refused like a statement when the scope cannot take work.
  void addEffect(Effects Scope::*list, std::function<void()> effect);
  // Runs the scope's work and closes the scope: the work's failure, a statement left in flight, or
  // a failed statement make the scope fail.
  void runAndClose(const std::function<void(TransactionContext&)>& work,
                   const std::shared_ptr<Scope>& self);
};

// Runs effects in order (or newest first); a failing effect is reported to owner and skipped.
void runEffects(const Effects& effects, bool reverse, const TransactionCoordinator& owner);

}  // namespace kestrova::app::detail
