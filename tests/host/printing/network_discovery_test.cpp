// Which addresses discovery probes around the machine's own addresses.
#include "host/printing/network_discovery.h"
#include "host/printing/network_endpoint.h"

#include <gtest/gtest.h>

namespace kestrova::host {
namespace {

uint32_t ip(const char* text) {
  return *parseIpv4(text);
}

TEST(DiscoveryCandidates, SubnetsOfPrivateLocalAddresses) {
  struct Case {
    const char* name;
    std::vector<LocalAddress> local;
    size_t count;
    const char* first;
    const char* last;
  };
  const std::vector<Case> cases = {
      {"a /24 without the own address",
       {{ip("192.168.1.10"), 24}},
       253,
       "192.168.1.1",
       "192.168.1.254"},
      // A /16 is narrowed to the /22 block that holds the address: 1,022 addresses inside it, less
      // the own one and the six that end in .0 or .255, which are no endpoints.
      {"a /16 narrowed to /22", {{ip("10.1.6.7"), 16}}, 1022 - 1 - 6, "10.1.4.1", "10.1.7.254"},
      {"a /30", {{ip("172.16.0.1"), 30}}, 1, "172.16.0.2", "172.16.0.2"},
      {"a /31 and a /32 have no hosts", {{ip("10.0.0.1"), 31}, {ip("10.0.0.9"), 32}}, 0, "", ""},
      {"public, loopback and broadcast-ending addresses are not scanned",
       {{ip("8.8.8.8"), 24}, {ip("127.0.0.1"), 8}, {ip("192.168.5.255"), 24}},
       0,
       "",
       ""},
      {"two interfaces on one subnet: both own addresses skipped",
       {{ip("192.168.1.10"), 24}, {ip("192.168.1.11"), 24}},
       252,
       "192.168.1.1",
       "192.168.1.254"},
      {"link-local", {{ip("169.254.10.10"), 16}}, 1022 - 1 - 6, "169.254.8.1", "169.254.11.254"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto candidates = discoveryCandidates(c.local);
    EXPECT_EQ(candidates.size(), c.count);
    EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
    for (const auto& own : c.local)
      EXPECT_EQ(std::count(candidates.begin(), candidates.end(), own.address), 0);
    if (c.count > 0) {
      EXPECT_EQ(formatIpv4(candidates.front()), c.first);
      EXPECT_EQ(formatIpv4(candidates.back()), c.last);
    }
  }
  // Two /22 blocks together stop at 1,022 candidates.
  const auto capped = discoveryCandidates({{ip("10.1.6.7"), 22}, {ip("10.9.6.7"), 22}});
  EXPECT_EQ(capped.size(), kMaxDiscoveryCandidates);
}

}  // namespace
}  // namespace kestrova::host
