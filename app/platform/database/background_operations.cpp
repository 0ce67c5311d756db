/*
 * Ties background work to a workspace and a generation number, so that maintenance can cut it off
 * and wait for it. suspend() raises the generation and the suspension count, runs the cancel
 * callbacks and returns functions to wait for counted work and to resume; an operation compares
 * its own identity with this state when it is checked. One mutex guards the counters and callback
 * lists, and callbacks run after it is released, so they may call back into this class.
 */
#include "app/platform/database/background_operations.h"

#include "app/platform/database/database_errors.h"
#include "base/json.h"

namespace kestrova::app {

void BackgroundOperation::assertCurrent() const {
  if (!owner_.isCurrent(identity_))
    throw WorkspaceOperationCancelledError();
}

std::function<void()> BackgroundOperation::onCancel(std::function<void()> callback) {
  return owner_.addCancel(std::move(callback));
}

BackgroundOperation::Counted::Counted(const BackgroundOperation& operation)
    : owner(operation.owner_) {
  // Checked before counting: when a constructor throws, its destructor does not run, so nothing
  // would take the count back.
  operation.assertCurrent();
  owner.enterDatabase();
}

BackgroundOperation::Counted::~Counted() {
  owner.leaveDatabase();
}

BackgroundOperations::BackgroundOperations(ActiveIdentity activeIdentity)
    : activeIdentity_(std::move(activeIdentity)) {}

bool BackgroundOperations::isCurrent(const BackgroundIdentity& identity) const {
  {
    std::lock_guard lock(mutex_);
    if (suspensions_ > 0 || identity.generation != generation_)
      return false;
  }
  // Asked without holding the mutex. No callback or no active workspace means the identity is not
  // current.
  const auto active = activeIdentity_ ? activeIdentity_() : std::nullopt;
  return active && *active == identity.workspace();
}

std::shared_ptr<BackgroundOperation> BackgroundOperations::start() {
  const auto active = activeIdentity_ ? activeIdentity_() : std::nullopt;
  std::lock_guard lock(mutex_);
  if (suspensions_ > 0 || !active)
    throw WorkspaceOperationCancelledError();
  return std::make_shared<BackgroundOperation>(
      *this, BackgroundIdentity{active->accountId, active->databaseName, generation_});
}

std::shared_ptr<BackgroundOperation> BackgroundOperations::startAfterReplacement(
    const BackgroundOperation& op) {
  std::lock_guard lock(mutex_);
  // Generation 4 may continue at 5 but not at 6, where a second maintenance has passed. The active
  // workspace is not compared here; assertCurrent() does that later.
  if (suspensions_ > 0 || generation_ != op.identity().generation + 1)
    throw WorkspaceOperationCancelledError();
  BackgroundIdentity identity = op.identity();
  identity.generation = generation_;
  return std::make_shared<BackgroundOperation>(*this, identity);
}

std::shared_ptr<BackgroundOperation> BackgroundOperations::capture(
    const BackgroundIdentity& identity) {
  std::lock_guard lock(mutex_);
  if (suspensions_ > 0)
    return nullptr;
  // The given generation is kept even if it is old; such an operation is handed out but fails at
  // its first assertCurrent().
  return std::make_shared<BackgroundOperation>(*this, identity);
}

BackgroundOperations::Suspension BackgroundOperations::suspend() {
  std::map<uint64_t, std::function<void()>> cancels;
  Suspension suspension;
  {
    std::lock_guard lock(mutex_);
    ++suspensions_;
    ++generation_;
    suspension.hasAdmitted = inFlight_ > 0;
    // Emptying the map means a callback is not run again by the next suspension, and a later
    // unsubscribe finds nothing to erase.
    cancels.swap(cancelCallbacks_);
  }
  notifyIdentity();
  for (auto& [id, cancel] : cancels)
    cancel();
  // This function and resume capture this, so the object must outlive the Suspension.
  suspension.drained = [this] {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return inFlight_ == 0; });
  };
  // Shared because copying resume copies its captures; with a flag per copy, a second call could
  // lift another caller's suspension.
  auto resumed = std::make_shared<std::once_flag>();
  suspension.resume = [this, resumed] {
    std::call_once(*resumed, [this] {
      std::vector<std::function<void()>> callbacks;
      {
        std::lock_guard lock(mutex_);
        --suspensions_;
        // With two suspensions open, the first resume leaves the count at 1 and runs no resume
        // callbacks, while identity listeners are told each time.
        if (suspensions_ == 0)
          callbacks = resumeCallbacks_;
      }
      notifyIdentity();
      for (auto& callback : callbacks)
        callback();
    });
  };
  return suspension;
}

void BackgroundOperations::onResume(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  resumeCallbacks_.push_back(std::move(callback));
}

std::function<void()> BackgroundOperations::subscribeIdentity(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  const uint64_t id = nextListener_++;
  identityListeners_[id] = std::move(callback);
  return [this, id] {
    std::lock_guard lock(mutex_);
    identityListeners_.erase(id);
  };
}

std::function<void()> BackgroundOperations::addCancel(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  const uint64_t id = nextListener_++;
  cancelCallbacks_[id] = std::move(callback);
  return [this, id] {
    std::lock_guard lock(mutex_);
    cancelCallbacks_.erase(id);
  };
}

std::optional<BackgroundIdentity> BackgroundOperations::currentIdentity() const {
  const auto active = activeIdentity_ ? activeIdentity_() : std::nullopt;
  if (!active)
    return std::nullopt;
  std::lock_guard lock(mutex_);
  return BackgroundIdentity{active->accountId, active->databaseName, generation_};
}

std::string BackgroundOperations::identityKey() const {
  const auto active = activeIdentity_ ? activeIdentity_() : std::nullopt;
  if (!active)
    return "uninitialized";
  std::lock_guard lock(mutex_);
  // A maintenance changes the key twice: "ready" with 3 becomes "suspended" with 4, then "ready"
  // with 4 once the last suspension is lifted.
  return Json::array({active->accountId, active->databaseName,
                      suspensions_ > 0 ? "suspended" : "ready", generation_})
      .dump();
}

void BackgroundOperations::enterDatabase() {
  std::lock_guard lock(mutex_);
  ++inFlight_;
}

void BackgroundOperations::leaveDatabase() {
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
  }
  drained_.notify_all();
}

void BackgroundOperations::notifyIdentity() {
  // Copied so that a listener can subscribe or unsubscribe while being called. One removed in the
  // meantime may still be called from this copy.
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : identityListeners_)
      listeners.push_back(listener);
  }
  for (auto& listener : listeners)
    listener();
}

}  // namespace kestrova::app
