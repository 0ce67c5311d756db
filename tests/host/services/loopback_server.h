// A loopback HTTP server for the bridge tests: cpp-httplib on 127.0.0.1 at a free port, on its
// own thread, recording every request it receives.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::host::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
};

class LoopbackServer {
 public:
  // routes registers the handlers on `server` before it starts listening.
  explicit LoopbackServer(const std::function<void(LoopbackServer&)>& routes) {
    routes(*this);
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      SeenRequest seen{request.method, request.path, {}};
      for (const auto& [name, value] : request.headers) {
        // cpp-httplib adds the peer's addresses as pseudo-headers.
        if (name.rfind("REMOTE_", 0) != 0 && name.rfind("LOCAL_", 0) != 0)
          seen.headers.emplace_back(name, value);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(std::move(seen));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    release();
    server.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  std::vector<SeenRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // For handlers that stall: waits until release() (or a bound, so a broken test cannot hang).
  void stall() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait_for(lock, std::chrono::seconds(10), [this] { return releasedFlag_; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      releasedFlag_ = true;
    }
    released_.notify_all();
  }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool releasedFlag_ = false;
  std::vector<SeenRequest> seen_;
};

}  // namespace kestrova::host::testing
