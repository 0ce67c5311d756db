// The application's start-up controller: initialise, load the workspace of the current scope
// (the active workspace id), reveal the window, and recover through "Retry".
//
// 1. start() calls initialize; true marks the controller initialised, false leaves it waiting, a
//    failure becomes the error (reported).
// 2. Once initialised, and whenever the scope changes, load(scope) runs; its result or error is
//    kept only if the scope is still the current one when it arrives (a result for a scope that is
//    no longer current is ignored).
// 3. Ready means the loaded data belongs to the current scope. On ready, or on error, reveal runs
//    (its failure is reported, never fatal).
// 4. retry() (one at a time) calls recover (closing the database), clears the state and starts
//    again from 1; a recovery failure becomes the new error.
// The view is Loading, Ready (with the data) or Failed ("The application could not start.").
// Thread-safe: load may run on one thread while the scope changes on another.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/bridge/host_bridge.h"
#include "app/platform/database/database_runtime.h"

namespace kestrova::app {

inline constexpr const char* kStartupFailed = "The application could not start.";
inline constexpr const char* kRetry = "Retry";
inline constexpr const char* kHostUnavailableCode = "desktop.host_unavailable";

class StartupController {
 public:
  struct Callbacks {
    std::function<bool()> initialize;
    std::function<Json(const std::string& scope)> load;
    std::function<void()> recover;
    std::function<void(std::exception_ptr)> reportError;
    std::function<void()> reveal;
  };
  enum class Phase { Loading, Ready, Failed };
  struct View {
    Phase phase = Phase::Loading;
    Json data;
    std::string message;  // kStartupFailed when failed
    std::exception_ptr error;
  };

  explicit StartupController(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

  void start(const std::string& scope);
  void setScope(const std::string& scope);
  void retry();
  View view() const;
  bool initialized() const;

 private:
  void initializeAndLoad();
  void loadFor(const std::string& scope);
  void fail(std::exception_ptr error);
  void reveal();
  void report(std::exception_ptr error) const;

  Callbacks callbacks_;
  mutable std::mutex mutex_;
  std::mutex retryMutex_;
  std::string scope_;
  bool initialized_ = false;
  std::optional<std::string> loadedScope_;
  Json data_;
  std::exception_ptr error_;
};

// The first start-up callback: asks the host to reveal the main window (a failure is ignored) and
// fails with the code "desktop.host_unavailable" when there is no host; then runs the client
// platform's own initialisation. Returns true (the language bootstrap never restarts the page).
bool initializeApplication(const HostBridgePtr& bridge,
                           const std::function<void()>& initializeClientPlatform,
                           const std::function<void()>& hideSplash = {});

inline constexpr const char* kWorkspaceChangedDuringStartup = "Workspace changed during startup";

// What loadApplicationWorkspace needs of the page.
struct ApplicationWorkspaceSources {
  DatabaseRuntime* runtime = nullptr;  // required
  // The stored access token of the workspace (nullopt: signed out).
  std::function<std::optional<std::string>(const std::string& accountId)> loadAccessToken;
  // The access token the page holds now (to notice a sign-out or refresh during the load).
  std::function<std::optional<std::string>()> currentAccessToken;
  // Reads the business context state (a JSON object) in the given transaction.
  std::function<Json(TransactionContext& context)> readBusinessContext;
  // Starts a refresh of business access in the background; its failure is ignored.
  std::function<void(const std::string& accessToken)> refreshBusinessAccess;
};

// The second start-up callback: {"accountId", "state", "accessToken"}. Without a stored access
// token, or when the active workspace is not activated, state and token are null. Otherwise the
// active workspace's database is opened through the runtime (migrations, chart, accounting
// initialisation) inside a background operation of that workspace ("Workspace changed during
// startup" when the active workspace is another one), the business context is read, and, unless
// the token changed meanwhile (then state and token are null), a background refresh of business
// access starts and the state is returned with the token.
Json loadApplicationWorkspace(const ApplicationWorkspaceSources& sources,
                              const std::string& accountId);

}  // namespace kestrova::app
