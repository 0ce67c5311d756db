/*
 * Runs start-up as a small state machine whose state is guarded by mutex_: start() and retry()
 * pass through initializeAndLoad() to loadFor(), while setScope() enters loadFor() directly once
 * initialisation has succeeded. The callbacks run with mutex_ released, so a slow load does not
 * block view(). No phase is stored; view() derives it from the error, the initialised flag and the
 * two scopes. The free functions at the end prepare the window and platform, and combine a
 * database read with the access token.
 */
#include "app/platform/services/startup_controller.h"

#include "app/platform/bridge/calling_convention.h"

namespace kestrova::app {

void StartupController::report(std::exception_ptr error) const {
  if (callbacks_.reportError && error)
    callbacks_.reportError(error);
}

void StartupController::reveal() {
  if (!callbacks_.reveal)
    return;
  try {
    callbacks_.reveal();
  } catch (...) {
    // Only reported, not passed to fail(): fail() itself ends in reveal(), so the two would call
    // each other without end.
    report(std::current_exception());
  }
}

void StartupController::fail(std::exception_ptr error) {
  {
    // The error is stored before the callbacks run, so a view() taken from either of them already
    // shows Failed.
    std::lock_guard lock(mutex_);
    error_ = error;
  }
  report(error);
  reveal();
}

void StartupController::start(const std::string& scope) {
  {
    std::lock_guard lock(mutex_);
    scope_ = scope;
  }
  initializeAndLoad();
}

void StartupController::initializeAndLoad() {
  bool ready = false;
  try {
    ready = callbacks_.initialize ? callbacks_.initialize() : true;
  } catch (...) {
    fail(std::current_exception());
    return;
  }
  // On a first start initialized_ stays false here, so view() reports Loading and a later
  // setScope() stores its scope without loading.
  if (!ready)
    return;
  std::string scope;
  {
    // Setting the flag and copying the scope under one lock closes a gap: a setScope() before this
    // point only stored its scope, which is picked up here, and one after it sees the flag and
    // loads by itself.
    std::lock_guard lock(mutex_);
    initialized_ = true;
    scope = scope_;
  }
  loadFor(scope);
}

void StartupController::setScope(const std::string& scope) {
  bool load = false;
  {
    std::lock_guard lock(mutex_);
    if (scope == scope_)
      return;
    scope_ = scope;
    // An error of the previous scope's load is not shown for the new scope.
    error_ = nullptr;
    load = initialized_;
  }
  if (load)
    loadFor(scope);
}

void StartupController::loadFor(const std::string& scope) {
  Json data;
  std::exception_ptr error;
  try {
    data = callbacks_.load ? callbacks_.load(scope) : Json();
  } catch (...) {
    // Kept in a local instead of failing at once, because an error must pass the same scope check
    // as a result.
    error = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    if (scope != scope_)
      return;  // the scope moved on while loading: this answer is ignored
    if (!error) {
      loadedScope_ = scope;
      data_ = std::move(data);
    }
  }
  // fail() locks mutex_ itself and the mutex is not recursive, so this has to wait until the block
  // above has released it.
  if (error) {
    fail(error);
  } else {
    reveal();
  }
}

void StartupController::retry() {
  // The lock lasts until the function returns, so it covers recovery, the reset and the whole new
  // start.
  std::unique_lock retryLock(retryMutex_, std::try_to_lock);
  if (!retryLock.owns_lock())
    return;  // one retry at a time
  try {
    if (callbacks_.recover)
      callbacks_.recover();
  } catch (...) {
    fail(std::current_exception());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // With the flag down, a setScope() that arrives before initialisation finishes does not start
    // a load of its own.
    initialized_ = false;
    loadedScope_.reset();
    data_ = Json();
    error_ = nullptr;
  }
  initializeAndLoad();
}

StartupController::View StartupController::view() const {
  std::lock_guard lock(mutex_);
  View view;
  // An error wins over loaded data. After a change from scope "a" to "b", loadedScope_ still holds
  // "a", so the view is Loading until the load for "b" is stored.
  if (error_) {
    view.phase = Phase::Failed;
    view.message = kStartupFailed;
    view.error = error_;
  } else if (initialized_ && loadedScope_ == scope_) {
    view.phase = Phase::Ready;
    view.data = data_;
  }
  return view;
}

bool StartupController::initialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

bool initializeApplication(const HostBridgePtr& bridge,
                           const std::function<void()>& initializeClientPlatform,
                           const std::function<void()>& hideSplash) {
  try {
    showDesktopMainWindow(bridge);
  } catch (...) {
    // revealing is best effort; the start-up boundary reveals again on ready or error
  }
  if (!bridge) {
    // A failing hideSplash is swallowed so that the caller still gets the host error below.
    try {
      if (hideSplash)
        hideSplash();
    } catch (...) {
    }
    throw AppError(kHostUnavailableCode, kHostUnavailableCode);
  }
  if (initializeClientPlatform)
    initializeClientPlatform();
  return true;
}

Json loadApplicationWorkspace(const ApplicationWorkspaceSources& sources,
                              const std::string& accountId) {
  const Json signedOut = {{"accountId", accountId}, {"state", nullptr}, {"accessToken", nullptr}};
  DatabaseRuntime& runtime = *sources.runtime;
  const auto token = sources.loadAccessToken ? sources.loadAccessToken(accountId) : std::nullopt;
  const auto profile = runtime.activeProfile();
  if (!token || token->empty() || !profile || profile->state != "activated")
    return signedOut;
  const auto operation = runtime.backgroundOperations().start();
  // The active workspace may have switched since the call began; this keeps another workspace's
  // state from being returned under accountId.
  if (operation->identity().accountId != accountId)
    throw AppError(kWorkspaceChangedDuringStartup);
  const Json state = operation->database([&] {
    return runtime.withDatabaseTransaction([&](TransactionContext& context) {
      return sources.readBusinessContext ? sources.readBusinessContext(context) : Json();
    });
  });
  // An empty optional also differs from the token, so a sign-out during the read is caught as well
  // as a changed token.
  if (sources.currentAccessToken && sources.currentAccessToken() != token)
    return signedOut;
  if (sources.refreshBusinessAccess) {
    try {
      sources.refreshBusinessAccess(*token);
    } catch (...) {
      // A refresh that cannot start is retried when the screen gains focus.
    }
  }
  return Json{{"accountId", accountId}, {"state", state}, {"accessToken", *token}};
}

}  // namespace kestrova::app
