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

}  // namespace kestrova::app
