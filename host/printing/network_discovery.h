// Finding network printers on the machine's own subnets.
//
// Candidates: for every local address that is itself a valid endpoint address (private or
// link-local, last octet not 0 or 255), every address of its subnet strictly between the network
// and broadcast addresses, the subnet taken no larger than /22 (the 1,024-address block holding
// the local address), without the machine's own addresses and without addresses that are not
// valid endpoint addresses; in ascending order, at most kMaxDiscoveryCandidates.
//
// Probing: kDiscoveryThreads threads share an atomic index into the candidates; each probe skips
// busy endpoints and connects to port 9100 with the smaller of the probe limit and the time left,
// then closes at once. Probing stops at the time cap, at the end of the list, or when
// kMaxDiscoveredPrinters are found. Thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "base/json.h"
#include "host/printing/network_options.h"

namespace kestrova::host {

class PrinterDialer;

inline constexpr size_t kMaxDiscoveryCandidates = 1022;
inline constexpr size_t kDiscoveryThreads = 24;
inline constexpr size_t kMaxDiscoveredPrinters = 64;

// IPv4 addresses of interfaces that are up and running (getifaddrs); throws std::runtime_error
// when they cannot be listed.
std::vector<LocalAddress> systemLocalAddresses();

std::vector<uint32_t> discoveryCandidates(const std::vector<LocalAddress>& local);

// The candidates answering on port 9100, ascending.
std::vector<uint32_t> probePrinters(const std::vector<uint32_t>& candidates,
                                    const PrinterDialer& dialer, const NetworkTimings& timings);

// The discovery items for the found addresses, in the order given.
Json discoveryItems(const std::vector<uint32_t>& found);

}  // namespace kestrova::host
