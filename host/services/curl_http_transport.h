// HTTP exchanges on libcurl: one fresh handle per exchange (no pool, no cookies, no cache).
//
// Redirects are never followed here: a redirect is the response (the HTTP bridge decides what to
// follow). The only protocols are http and https. Proxies and TLS roots
// are libcurl's defaults. Nothing is logged. Thread-safe.
#pragma once

#include "host/services/http_transport.h"

namespace kestrova::host {

class CurlHttpTransport final : public HttpTransport {
 public:
  HttpResponse perform(const HttpExchange& exchange) override;
};

}  // namespace kestrova::host
