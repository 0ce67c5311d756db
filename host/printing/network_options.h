// How the network printer code reaches printers: its time limits and its two seams (the dialer,
// and the list of the machine's own IPv4 addresses that discovery scans around). The defaults are
// the production values; tests shorten the limits and put fake printers behind the dialer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova::host {

class PrinterDialer;

struct NetworkTimings {
  using Millis = std::chrono::milliseconds;
  Millis conversation{120'000};  // overall deadline of one conversation, from connecting
  Millis connect{5'000};
  // The label printer's model query: the write, and the reply before and after each page.
  Millis labelQueryWrite{5'000};
  Millis labelReply{5'000};
  Millis labelPageWrite{5'000};
  Millis labelPageReply{30'000};
  // Switching the label printer to its label language and waiting for it to restart.
  Millis languageSwitchWrite{5'000};
  Millis restartWindow{60'000};
  Millis restartPoll{250};
  Millis restartConnect{2'000};
  Millis restartReply{2'000};
  // After a receipt's last byte is acknowledged: how long the printer may stay quiet before the
  // receipt counts as taken (a reset within it makes the outcome unknown).
  Millis receiptSettle{1'000};
  // Discovery.
  Millis discoveryCap{15'000};
  Millis probeConnect{350};
};

// One IPv4 address of the machine with its prefix length (0..32).
struct LocalAddress {
  uint32_t address = 0;  // host byte order
  int prefixLength = 0;
};

struct NetworkPrinterOptions {
  std::shared_ptr<const PrinterDialer> dialer;  // null: connect to the endpoint itself
  // The machine's addresses on interfaces that are up; null: getifaddrs. Throws when they cannot
  // be listed.
  std::function<std::vector<LocalAddress>()> localAddresses;
  NetworkTimings timings;
};

}  // namespace kestrova::host
