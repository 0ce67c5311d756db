// A private network for tests and benchmarks: a thread in a network namespace of its own, with
// its loopback up and, on request, a /24 subnet on a TAP link (the machine's "Wi-Fi") whose other
// addresses answer nothing, except those given to fake printers (local routes, so the printers are
// not among the namespace's interface addresses).
//
// Work that must happen inside the namespace runs through run(): sockets created there, threads
// started there and commands spawned from there belong to the namespace, so a host called through
// run() sees only this network. Nothing here touches the machine's own interfaces. Creating needs
// the right to make namespaces (root); where it is missing, create() says why.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>

namespace kestrova::testing {

class NetworkNamespace {
 public:
  // The namespace, or nullptr with the reason in *whyNot.
  static std::unique_ptr<NetworkNamespace> create(std::string* whyNot);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // Runs the function on the namespace's thread and returns its result (or rethrows).
  template <typename F>
  auto run(F function) -> decltype(function()) {
    std::packaged_task<decltype(function())()> task(std::move(function));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  // Brings up a TAP link with subnetAddress/24 as the namespace's own address (for example
  // 10.77.0.1); throws std::runtime_error.
  void addSubnet(uint32_t ownAddress);
  // Makes an address of the subnet answer locally, for a fake printer to listen on.
  void addPrinterAddress(uint32_t address);
  // Runs a shell command inside the namespace; throws std::runtime_error when it fails.
  void shell(const std::string& command);

 private:
  NetworkNamespace() = default;
  void post(std::function<void()> work);
  void loop(std::promise<std::string> started);

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::queue<std::function<void()>> work_;
  bool stopping_ = false;
  int tapFd_ = -1;
};

std::string dottedIpv4(uint32_t address);

}  // namespace kestrova::testing
