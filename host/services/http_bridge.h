// The HTTP bridge: desktop_http_request, desktop_http_multipart_upload, desktop_http_download.
//
// Each command performs one exchange through the transport and reports the server's answer
// whatever its status: `status`, `statusText` (the standard reason phrase, "" for codes without
// one), `headers` (names lower-cased; a value with a byte outside printable ASCII other than tab
// is ""; a repeated header keeps its last value) and the body, as text decoded with the response's
// character set or, for downloads, as `bodyBase64`. The caller's headers are sent with lower-cased
// names, without content-length and host (and content-type for uploads); nothing else is added.
// Only transport problems fail a command, with the texts of messages.h. Header values and bodies
// are never logged. Redirects are followed by the bridge itself, as redirects.h describes; the
// time limit covers the whole chain. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/json.h"
#include "host/services/http_transport.h"

namespace kestrova::host {

inline constexpr std::chrono::milliseconds kHttpRequestTimeout{15000};
inline constexpr std::chrono::milliseconds kHttpTransferTimeout{30000};  // uploads, downloads

// The standard reason phrase of a status code, "" when it has none.
std::string reasonPhrase(long status);

class HttpBridge {
 public:
  explicit HttpBridge(std::shared_ptr<HttpTransport> transport)
      : transport_(std::move(transport)) {}

  // Each takes the command's argument object (the record under "request").
  Json request(const Json& args);
  Json multipartUpload(const Json& args);
  Json download(const Json& args);

 private:
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace kestrova::host
