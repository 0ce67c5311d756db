// Network printer endpoints: "tcp://" + dotted IPv4 address + ":" + port.
//
// A valid endpoint has exactly four decimal octets without leading zeros, each at most 255, a port
// from 1 to 65535, and a private or link-local address (10/8, 172.16/12, 192.168/16, 169.254/16)
// whose last octet is neither 0 nor 255. The host talks to no other address, so a stored or typed
// endpoint can never point the printing path at the internet or at a broadcast address.
// Thread-safe (pure functions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::host {

struct NetworkEndpoint {
  uint32_t address = 0;  // host byte order
  uint16_t port = 0;

  // "tcp://a.b.c.d:port", the form stored as a printer id.
  std::string text() const;
  bool operator==(const NetworkEndpoint&) const = default;
};

// A dotted IPv4 address (four decimal octets, no leading zeros); nullopt otherwise.
std::optional<uint32_t> parseIpv4(std::string_view text);
std::string formatIpv4(uint32_t address);

// True for a private or link-local address whose last octet is not 0 or 255.
bool isEndpointAddress(uint32_t address);

// The endpoint when the text is a valid endpoint; nullopt otherwise.
std::optional<NetworkEndpoint> parseEndpoint(std::string_view text);

// The endpoint, or PrintingError(invalid_network_address).
NetworkEndpoint requireEndpoint(std::string_view text);

// The raw port every network printer listens on; discovery probes it.
inline constexpr uint16_t kRawPrinterPort = 9100;

}  // namespace kestrova::host
