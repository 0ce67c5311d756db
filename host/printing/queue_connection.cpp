/*
 * Sorts a print queue into a connection kind, with a host address where one can be read, from URI
 * text alone; nothing is resolved or contacted. The pool flag decides first, then the remote flag,
 * which switches to the printer URI, and last the scheme of the device URI. Splitting and joining
 * the URI again leaves paths and queries out of the address.
 */
#include "host/printing/queue_connection.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ascii.h"

namespace kestrova::host {
namespace {

struct UriParts {
  std::string scheme;
  std::string host;  // IPv6 keeps its brackets
  std::optional<int> port;
};

std::optional<UriParts> splitUri(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  UriParts parts;
  parts.scheme = asciiLower(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//")
    return parts;
  rest.remove_prefix(2);
  // Cut before looking for '@' and ':', so that either character in a path or query is not taken
  // for credentials or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);  // credentials never become part of the address
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos)
      return parts;
    parts.host = std::string(rest.substr(0, close + 1));
    if (close + 1 < rest.size() && rest[close + 1] == ':')
      portText = rest.substr(close + 2);
  } else {
    const auto portColon = rest.find(':');
    parts.host = std::string(rest.substr(0, portColon));
    if (portColon != std::string_view::npos)
      portText = rest.substr(portColon + 1);
  }
  // A bad port is dropped while the host stays: "631x" stops before the end of the text and
  // "70000" is out of range.
  int port = 0;
  const auto [end, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (!portText.empty() && error == std::errc() && end == portText.data() + portText.size() &&
      port >= 1 && port <= 65535) {
    parts.port = port;
  }
  return parts;
}

std::optional<std::string> addressOf(const UriParts& parts) {
  if (parts.host.empty())
    return std::nullopt;
  return parts.port ? parts.host + ":" + std::to_string(*parts.port) : parts.host;
}

bool oneOf(const std::string& scheme, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return scheme == name; });
}

}  // namespace

QueueConnection queueConnection(std::string_view deviceUri, bool remote, bool poolOfPrinters,
                                std::string_view printerUri) {
  if (poolOfPrinters)
    return {"unknown", std::nullopt};
  if (remote) {
    const auto parts = splitUri(printerUri);
    return {"network", parts ? addressOf(*parts) : std::nullopt};
  }
  const auto parts = splitUri(deviceUri);
  if (!parts)
    return {"unknown", std::nullopt};
  const std::string& scheme = parts->scheme;
  if (oneOf(scheme, {"socket", "ipp", "ipps", "http", "https", "lpd", "smb"}))
    return {"network", addressOf(*parts)};
  // These URIs carry a service or class name where a host would stand, so no address is given.
  if (oneOf(scheme, {"dnssd", "mdns", "implicitclass"}))
    return {"network", std::nullopt};
  if (scheme == "usb")
    return {"usb", std::nullopt};
  if (oneOf(scheme, {"bluetooth", "bth"}))
    return {"bluetooth", std::nullopt};
  if (oneOf(scheme, {"file", "parallel", "serial", "cups-pdf", "lpt", "com"}))
    return {"other", std::nullopt};
  return {"unknown", std::nullopt};
}

}  // namespace kestrova::host
