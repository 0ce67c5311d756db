#include "host/printing/network_endpoint.h"

#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

constexpr std::string_view kScheme = "tcp://";

// A decimal number without sign or leading zeros, at most `maximum`.
std::optional<uint32_t> parseDecimal(std::string_view text, uint32_t maximum) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
    return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > maximum)
    return std::nullopt;
  return value;
}

bool isPrivate(uint32_t address) {
  const uint32_t first = address >> 24;
  const uint32_t second = (address >> 16) & 0xFF;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168) || (first == 169 && second == 254);
}

}  // namespace

std::string NetworkEndpoint::text() const {
  return std::string(kScheme) + formatIpv4(address) + ":" + std::to_string(port);
}

std::optional<uint32_t> parseIpv4(std::string_view text) {
  uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    const size_t dot = octet < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos)
      return std::nullopt;
    const auto value = parseDecimal(text.substr(0, dot), 255);
    if (!value)
      return std::nullopt;
    address = (address << 8) | *value;
    text.remove_prefix(octet < 3 ? dot + 1 : dot);
  }
  return address;
}

std::string formatIpv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool isEndpointAddress(uint32_t address) {
  const uint32_t last = address & 0xFF;
  return isPrivate(address) && last != 0 && last != 255;
}

std::optional<NetworkEndpoint> parseEndpoint(std::string_view text) {
  if (!text.starts_with(kScheme))
    return std::nullopt;
  text.remove_prefix(kScheme.size());
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  const auto address = parseIpv4(text.substr(0, colon));
  const auto port = parseDecimal(text.substr(colon + 1), 65535);
  if (!address || !port || *port == 0 || !isEndpointAddress(*address))
    return std::nullopt;
  return NetworkEndpoint{*address, static_cast<uint16_t>(*port)};
}

NetworkEndpoint requireEndpoint(std::string_view text) {
  auto endpoint = parseEndpoint(text);
  if (!endpoint)
    throw PrintingError(printing_code::kInvalidNetworkAddress);
  return *endpoint;
}

}  // namespace kestrova::host
