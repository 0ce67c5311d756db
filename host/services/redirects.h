// How the HTTP bridge follows redirects (the transport itself never does).
//
// A response with status 301, 302, 303, 307 or 308 and a Location header is followed, at most
// kMaxRedirects times, and only to the scheme of the caller's URL. 301, 302 and 303 become a GET
// without a body (a HEAD stays a HEAD), which also drops the headers that describe the body
// (content-type, content-encoding, content-language, content-location); 307 and 308 repeat the
// request as it is. The first redirect to another origin (scheme, host and port) drops the body
// and every header the caller set, for the rest of the chain: what the caller meant for one
// server never reaches another. Thread-safe (pure functions).
#pragma once

#include <optional>
#include <string>

#include "host/services/http_transport.h"

namespace kestrova::host {

inline constexpr int kMaxRedirects = 10;

// The Location of a response that is to be followed; nullopt for every other response.
std::optional<std::string> redirectLocation(const HttpResponse& response);

// The exchange that follows `current` after a redirect of `status` to `location` (resolved
// against the current URL). Throws HttpTransportError(Send) when the location is not a URL or
// leaves the scheme of `firstUrl`.
HttpExchange redirectedExchange(const HttpExchange& current, long status,
                                const std::string& location, const std::string& firstUrl);

}  // namespace kestrova::host
