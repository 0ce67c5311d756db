#include "host/printing/network_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "host/printing/busy_printers.h"
#include "host/printing/network_endpoint.h"
#include "host/printing/printer_socket.h"
#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

constexpr int kWidestPrefix = 22;

uint32_t maskOf(int prefixLength) {
  return prefixLength <= 0 ? 0 : ~uint32_t{0} << (32 - prefixLength);
}

}  // namespace

std::vector<LocalAddress> systemLocalAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    throw std::runtime_error("getifaddrs failed");
  std::vector<LocalAddress> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
        entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0 ||
        (entry->ifa_flags & IFF_RUNNING) == 0) {
      continue;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
    const uint32_t bits = ntohl(mask->sin_addr.s_addr);
    // Only contiguous masks have a prefix length.
    if (bits != maskOf(std::popcount(bits)))
      continue;
    addresses.push_back({ntohl(address->sin_addr.s_addr), std::popcount(bits)});
  }
  ::freeifaddrs(list);
  return addresses;
}

std::vector<uint32_t> discoveryCandidates(const std::vector<LocalAddress>& local) {
  std::set<uint32_t> own;
  for (const auto& entry : local)
    own.insert(entry.address);
  std::set<uint32_t> candidates;
  for (const auto& entry : local) {
    if (entry.prefixLength < 0 || entry.prefixLength > 32 || !isEndpointAddress(entry.address))
      continue;
    const uint32_t mask = maskOf(std::max(entry.prefixLength, kWidestPrefix));
    const uint32_t network = entry.address & mask;
    const uint32_t broadcast = network | ~mask;
    for (uint64_t address = uint64_t{network} + 1; address < broadcast; ++address) {
      if (candidates.size() >= kMaxDiscoveryCandidates)
        break;
      const auto candidate = static_cast<uint32_t>(address);
      if (!own.contains(candidate) && isEndpointAddress(candidate))
        candidates.insert(candidate);
    }
  }
  return {candidates.begin(), candidates.end()};
}

std::vector<uint32_t> probePrinters(const std::vector<uint32_t>& candidates,
                                    const PrinterDialer& dialer, const NetworkTimings& timings) {
  const SteadyTime stop = std::chrono::steady_clock::now() + timings.discoveryCap;
  std::atomic<size_t> next{0};
  std::mutex foundLock;
  std::set<uint32_t> found;
  auto enough = [&] {
    std::lock_guard<std::mutex> lock(foundLock);
    return found.size() >= kMaxDiscoveredPrinters;
  };
  auto probe = [&] {
    for (;;) {
      const size_t index = next.fetch_add(1);
      if (index >= candidates.size() || std::chrono::steady_clock::now() >= stop || enough())
        return;
      const NetworkEndpoint endpoint{candidates[index], kRawPrinterPort};
      if (isPrinterBusy(endpoint.text()))
        continue;
      try {
        dialer.connect(endpoint, timings.probeConnect, stop).close();
      } catch (const PrintingError&) {
        continue;
      }
      std::lock_guard<std::mutex> lock(foundLock);
      if (found.size() < kMaxDiscoveredPrinters)
        found.insert(endpoint.address);
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(kDiscoveryThreads);
  for (size_t i = 0; i < kDiscoveryThreads; ++i) {
    try {
      workers.emplace_back(probe);
    } catch (const std::system_error&) {
      break;  // probe with the threads there are
    }
  }
  if (workers.empty())
    probe();
  for (auto& worker : workers)
    worker.join();
  return {found.begin(), found.end()};
}

Json discoveryItems(const std::vector<uint32_t>& found) {
  Json items = Json::array();
  for (const uint32_t address : found) {
    const std::string name = formatIpv4(address);
    const std::string hostPort = name + ":" + std::to_string(kRawPrinterPort);
    items.push_back({{"id", "tcp://" + hostPort},
                     {"name", name},
                     {"connection", {{"kind", "network"}, {"address", hostPort}}},
                     {"capabilities",
                      {{"formats", Json::array({"png"})},
                       {"widths", nullptr},
                       {"status", "unavailable"},
                       {"cutting", "unknown"}}}});
  }
  return items;
}

}  // namespace kestrova::host
