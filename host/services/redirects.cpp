/*
 * Works out the next request of a redirect chain, leaving URL parsing and resolving to libcurl's
 * URL interface, reached through curlLibrary(). A caller first asks redirectLocation whether a
 * response leads on, then gives that location to redirectedExchange, which edits a copy of the
 * exchange. No state is kept between calls, so the count of hops is the caller's. Each returned
 * exchange has to be passed back as `current` for the next hop, because that is how dropped
 * headers stay dropped.
 */
#include "host/services/redirects.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"
#include "host/services/curl_library.h"

namespace kestrova::host {
namespace {

using Stage = HttpTransportError::Stage;

struct UrlCleanup {
  void operator()(CURLU* url) const { curlLibrary().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// Compared field by field. originOf lower-cases scheme and host and fills in a default port, so
// under https a URL without a port equals one that spells out 443.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// The text belongs to libcurl, so it is copied and released with libcurl's own free. A part the
// URL lacks is reported as an error code and becomes nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curlLibrary().url_get(url, which, &text, flags) != CURLUE_OK)
    return std::nullopt;
  std::string result(text);
  curlLibrary().free(text);
  return result;
}

// Keeps two failures apart: no memory throws here, while a text that does not parse gives a null
// handle for the caller to word.
UrlHandle parse(const std::string& text) {
  UrlHandle url(curlLibrary().url());
  if (!url)
    throw HttpTransportError(Stage::Build, "out of memory");
  if (curlLibrary().url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::optional<Origin> originOf(CURLU* url) {
  auto scheme = part(url, CURLUPART_SCHEME);
  auto host = part(url, CURLUPART_HOST);
  auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port)
    return std::nullopt;
  return Origin{asciiLower(*scheme), asciiLower(*host), *port};
}

bool describesBody(const std::string& lowerName) {
  return lowerName == "content-type" || lowerName == "content-encoding" ||
         lowerName == "content-language" || lowerName == "content-location";
}

[[noreturn]] void refuse(const std::string& why) {
  throw HttpTransportError(Stage::Send, why);
}

}  // namespace

std::optional<std::string> redirectLocation(const HttpResponse& response) {
  switch (response.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      break;
    default:
      return std::nullopt;
  }
  std::optional<std::string> location;
  for (const auto& [name, value] : response.headers) {
    if (equalsIgnoringAsciiCase(name, "location"))
      location = value;  // a repeated header keeps its last value, as the answer's headers do
  }
  return location;
}

HttpExchange redirectedExchange(const HttpExchange& current, long status,
                                const std::string& location, const std::string& firstUrl) {
  const UrlHandle from = parse(current.url);
  const UrlHandle first = parse(firstUrl);
  if (!from || !first)
    refuse("cannot follow a redirect from " + current.url);
  // Resolving a reference on a handle that holds the current URL, as a browser does.
  UrlHandle to(curlLibrary().url_dup(from.get()));
  if (!to)
    throw HttpTransportError(Stage::Build, "out of memory");
  // A relative location is resolved here: "../b" against the path /a/c/d gives /a/b. Spaces are
  // accepted and encoded. Unknown schemes parse too, so that the scheme check below is what turns
  // them down.
  if (curlLibrary().url_set(to.get(), CURLUPART_URL, location.c_str(),
                            CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE) !=
      CURLUE_OK) {
    refuse("the redirect location is not a valid URL");
  }
  const auto next = part(to.get(), CURLUPART_URL);
  const auto nextOrigin = originOf(to.get());
  const auto currentOrigin = originOf(from.get());
  const auto firstOrigin = originOf(first.get());
  if (!next || !nextOrigin || !currentOrigin || !firstOrigin)
    refuse("the redirect location is not a valid URL");
  if (nextOrigin->scheme != firstOrigin->scheme)
    refuse("a redirect to another scheme (" + nextOrigin->scheme + ") is not followed");

  HttpExchange exchange = current;
  exchange.url = *next;
  // This depends only on the status, the origin check below only on the hosts, so both may apply.
  // A POST answered with 307 by another origin stays a POST, but goes on without body, form or
  // headers.
  if ((status == 301 || status == 302 || status == 303) && exchange.method != "HEAD") {
    exchange.method = "GET";
    exchange.body.reset();
    exchange.form.clear();
    std::erase_if(exchange.headers,
                  [](const auto& header) { return describesBody(asciiLower(header.first)); });
  }
  if (*nextOrigin != *currentOrigin) {
    exchange.body.reset();
    exchange.form.clear();
    exchange.headers.clear();
  }
  return exchange;
}

}  // namespace kestrova::host
