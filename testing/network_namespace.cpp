#include "testing/network_namespace.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kestrova::testing {
namespace {

constexpr const char* kLinkName = "kbwifi0";

}  // namespace

std::string dottedIpv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::unique_ptr<NetworkNamespace> NetworkNamespace::create(std::string* whyNot) {
  std::unique_ptr<NetworkNamespace> space(new NetworkNamespace());
  std::promise<std::string> started;
  auto failure = started.get_future();
  space->thread_ = std::thread([raw = space.get(), promise = std::move(started)]() mutable {
    raw->loop(std::move(promise));
  });
  const std::string reason = failure.get();
  if (!reason.empty()) {
    space->thread_.join();
    if (whyNot != nullptr)
      *whyNot = reason;
    return nullptr;
  }
  try {
    space->shell("ip link set lo up");
  } catch (const std::exception& error) {
    if (whyNot != nullptr)
      *whyNot = error.what();
    return nullptr;
  }
  return space;
}

NetworkNamespace::~NetworkNamespace() {
  if (thread_.joinable()) {
    post([this] {
      if (tapFd_ >= 0)
        ::close(tapFd_);
      stopping_ = true;
    });
    thread_.join();
  }
}

void NetworkNamespace::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    work_.push(std::move(work));
  }
  wake_.notify_one();
}

void NetworkNamespace::loop(std::promise<std::string> started) {
  // Only this thread (and what it starts) moves into the new namespace.
  if (::unshare(CLONE_NEWNET) != 0) {
    started.set_value(std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno));
    return;
  }
  started.set_value("");
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [&] { return !work_.empty(); });
      work = std::move(work_.front());
      work_.pop();
    }
    work();
    if (stopping_)
      return;
  }
}

void NetworkNamespace::shell(const std::string& command) {
  const int status = run([&] { return std::system((command + " 2>&1").c_str()); });
  if (status != 0)
    throw std::runtime_error("in the test's network namespace, `" + command + "` failed");
}

void NetworkNamespace::addSubnet(uint32_t ownAddress) {
  // A TAP link held open by this process has a carrier, as a connected adapter does; frames sent
  // to it are never read, so the rest of the subnet stays silent.
  const std::string error = run([this]() -> std::string {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
      return std::string("/dev/net/tun: ") + std::strerror(errno);
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, kLinkName, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
      const std::string reason = std::string("TUNSETIFF: ") + std::strerror(errno);
      ::close(fd);
      return reason;
    }
    tapFd_ = fd;
    return "";
  });
  if (!error.empty())
    throw std::runtime_error(error);
  shell("ip addr add " + dottedIpv4(ownAddress) + "/24 dev " + kLinkName);
  shell(std::string("ip link set ") + kLinkName + " up");
}

void NetworkNamespace::addPrinterAddress(uint32_t address) {
  shell("ip route add local " + dottedIpv4(address) + "/32 dev lo table local");
}

}  // namespace kestrova::testing
