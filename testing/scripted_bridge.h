// A host bridge for tests of adapters whose host side is not the subject: each command answers
// through a function the test gives (an unknown command is rejected as the host rejects it), and
// every call is recorded. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/bridge/host_bridge.h"

namespace kestrova::testing {

class ScriptedBridge final : public app::HostBridge {
 public:
  using Handler = std::function<Json(const Json& args)>;

  void on(const std::string& command, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[command] = std::move(handler);
  }

  Json invoke(const std::string& command, const Json& args) override {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({command, args});
      const auto found = handlers_.find(command);
      if (found == handlers_.end())
        throw app::HostRejection("Command " + command + " not found");
      handler = found->second;
    }
    return handler(args);
  }

  std::vector<std::pair<std::string, Json>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::pair<std::string, Json>> calls_;
};

}  // namespace kestrova::testing
