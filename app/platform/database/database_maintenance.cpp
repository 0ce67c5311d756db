// Closing and maintenance of the database runtime (declared in database_runtime.h): every close,
// replacement, workspace switch and shutdown runs as the coordinator's maintenance, published to
// getDatabase() while it is pending.
#include "app/platform/database/database_runtime.h"

#include "app/platform/database/database_errors.h"

namespace kestrova::app {

// Membership goes by thread, so work that a maintenance task hands to another thread counts as an
// ordinary caller.
bool DatabaseRuntime::inMaintenanceTask() {
  std::lock_guard lock(maintenanceMutex_);
  return maintenanceThreads_.count(std::this_thread::get_id()) > 0;
}

void DatabaseRuntime::waitForMaintenance() {
  std::unique_lock lock(maintenanceMutex_);
  if (shutDown_)
    throw DatabaseAdmissionClosedError();
  // This thread's own run is part of publishedMaintenance_, so without this early return the wait
  // below could not end.
  if (maintenanceThreads_.count(std::this_thread::get_id()) > 0)
    return;  // a maintenance task itself: it holds the coordinator's turn
  // A unit of work that waited here would wait for the maintenance queued behind it.
  if (coordinator_.servingThisThread() && coordinator_.admissionClosed())
    throw DatabaseAdmissionClosedError();
  // Shutdown also ends the wait, so the reason for waking is checked again before the caller may
  // open the database.
  maintenanceChanged_.wait(lock, [this] { return publishedMaintenance_ == 0 || shutDown_; });
  if (shutDown_)
    throw DatabaseAdmissionClosedError();
}

// Resets the flags together with the handle, so the next open repeats migrations, accounting
// initialisation and housekeeping.
void DatabaseRuntime::forgetOpenLocked() {
  database_.reset();
  openDatabaseName_.clear();
  migrationsDone_ = false;
  accountingDone_ = false;
  valuationReady_ = false;
  operationalRecoveryComplete_ = false;
}

// Needs openMutex_. State is forgotten only at the end: if recovery or closing throws, the open
// name and any lease not yet reset remain for a later close.
void DatabaseRuntime::closeLocked() {
  if (!database_ && openDatabaseName_.empty() && !activeDesktopLease_ && !pendingDesktopLease_) {
    forgetOpenLocked();
    return;
  }
  const std::string captured =
      !openDatabaseName_.empty()
          ? openDatabaseName_
          : (activeDesktopLease_ ? activeDesktopLease_->databaseName() : std::string());
  // With orders.db open, a pending acquisition for stock.db stops the close here, before any state
  // has changed.
  if (pendingDesktopLease_ && pendingDesktopLease_->acquisition().databaseName != captured)
    throw DatabaseError(database_text::kPendingLeaseMismatch);
  if (activeDesktopLease_) {
    if (activeDesktopLease_->live())
      activeDesktopLease_->recover();
    activeDesktopLease_.reset();
    pendingDesktopLease_.reset();
  } else if (pendingDesktopLease_) {
    // The outcome of this acquisition is unknown. If reconcile() yields a lease, that lease is
    // recovered; otherwise the pending acquisition is closed as not acquired.
    if (auto lease = pendingDesktopLease_->reconcile()) {
      lease->recover();
    } else {
      pendingDesktopLease_->closeIfNotAcquired();
    }
    pendingDesktopLease_.reset();
  } else if (database_) {
    database_->closeAsync();
  }
  coordinator_.didClose();
  forgetOpenLocked();
}

// The published flag ties publish and unpublish to this one run: a repeated publish counts once,
// and a failure before publication takes nothing off the count.
void DatabaseRuntime::runMaintenance(const std::function<void()>& task, bool keepClosed) {
  auto suspension = background_.suspend();
  bool published = false;
  const auto publish = [&] {
    std::lock_guard lock(maintenanceMutex_);
    if (!published) {
      ++publishedMaintenance_;
      maintenanceThreads_.insert(std::this_thread::get_id());
      published = true;
    }
  };
  const auto unpublish = [&] {
    {
      std::lock_guard lock(maintenanceMutex_);
      if (published) {
        --publishedMaintenance_;
        // Erasing through the iterator removes one entry; erasing by thread id would remove all
        // equal entries.
        maintenanceThreads_.erase(maintenanceThreads_.find(std::this_thread::get_id()));
      }
    }
    maintenanceChanged_.notify_all();
  };
  // Without admitted background operations, getDatabase() callers start waiting at once; otherwise
  // publication is left to the coordinator.
  if (!suspension.hasAdmitted)
    publish();
  try {
    coordinator_.maintenance(task, suspension.drained, publish, keepClosed);
  } catch (...) {
    suspension.resume();
    unpublish();
    throw;
  }
  if (keepClosed) {
    std::lock_guard lock(maintenanceMutex_);
    // Set before unpublish() wakes the waiters, so they are refused instead of opening the
    // database again. Background work stays suspended.
    shutDown_ = true;
  } else {
    suspension.resume();
  }
  unpublish();
}

void DatabaseRuntime::withDatabaseMaintenance(
    const std::function<void(DesktopDatabaseHandle& database)>& task) {
  runMaintenance([&] {
    std::shared_ptr<DesktopDatabaseHandle> database;
    {
      std::lock_guard lock(openMutex_);
      database = ensureOpenLocked(std::nullopt);
    }
    task(*database);
  });
}

void DatabaseRuntime::closeDatabase() {
  runMaintenance([this] {
    std::lock_guard lock(openMutex_);
    closeLocked();
  });
}

void DatabaseRuntime::withClosedDatabaseMaintenance(const std::function<void()>& task) {
  runMaintenance([&] {
    {
      std::lock_guard lock(openMutex_);
      closeLocked();
    }
    task();
  });
}

void DatabaseRuntime::replaceDatabaseWithMaintenance(
    const std::string& name, const std::function<void()>& replace,
    const std::function<void(DesktopDatabaseHandle& database)>& check) {
  runMaintenance([&] {
    // Checked inside the maintenance turn, since a workspace switch queued earlier may have run by
    // now.
    if (getActiveDatabaseName() != name)
      throw DatabaseError(database_text::kWorkspaceChangedDuringImport);
    {
      std::lock_guard lock(openMutex_);
      auto database = ensureOpenLocked(std::nullopt);
      // A check that throws leaves the database open and replace uncalled.
      if (check)
        check(*database);
      closeLocked();
    }
    replace();
  });
}

void DatabaseRuntime::switchWorkspace(const std::function<void()>& activate) {
  withClosedDatabaseMaintenance(activate);
}

void DatabaseRuntime::withDatabaseShutdown(const std::function<void()>& task) {
  // Concurrent callers queue here: the second returns if the first succeeded and tries for itself
  // if the first failed, because shutDown_ is then still false.
  std::lock_guard shutdownLock(shutdownMutex_);
  {
    std::lock_guard lock(maintenanceMutex_);
    if (shutDown_)
      return;
  }
  runMaintenance(
      [&] {
        {
          std::lock_guard lock(openMutex_);
          closeLocked();
        }
        task();
      },
      true);
}

DatabaseRuntime::RecoveredStart DatabaseRuntime::prepareRecoveredTransaction() {
  auto operation = background_.start();
  RecoveryReceiptPtr receipt;
  runMaintenance([&] {
    const auto profile = activeProfile();
    if (!profile || profile->identity() != operation->identity().workspace())
      throw DatabaseError(database_text::kWorkspaceChangedBeforeRecovery);
    {
      std::lock_guard lock(openMutex_);
      closeLocked();
    }
    // Comes after the close, so any old lease has been recovered before the receipt is captured.
    receipt = coordinator_.captureRecoveryReceipt(operation->identity().workspace());
  });
  return {background_.startAfterReplacement(*operation), receipt};
}

}  // namespace kestrova::app
