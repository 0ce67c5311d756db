// HTTP through the host (desktop_http_request) and binary transfers (desktop_http_multipart_upload,
// desktop_http_download).
//
// httpRequest: the method is upper-cased (default GET), only the given headers travel, the body is
// absent for null data, a string as is, anything else as its JSON text; the time-out defaults to
// 15,000 ms. The response data is the body text when text was asked for, null for an empty body,
// else the body parsed as JSON (the raw text when it is not JSON). A status outside the accepted
// range (200-299 unless the request has its own test) fails with HttpBadResponseError "Request
// failed with status code " + status (carrying the response); every other failure, a host
// rejection included, is an HttpNetworkError with the failure's message; without a bridge an
// HttpNetworkError "Desktop HTTP bridge is not available in this runtime.".
//
// Transfers use a 30,000 ms time-out; a host rejection is re-raised with the same text; without a
// bridge they fail with the same "not available" text. Thread-safe (stateless).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/bridge/host_bridge.h"

namespace kestrova::app {

inline constexpr const char* kHttpBridgeUnavailable =
    "Desktop HTTP bridge is not available in this runtime.";
inline constexpr int64_t kDefaultHttpTimeoutMs = 15'000;
inline constexpr int64_t kTransferTimeoutMs = 30'000;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestOptions {
  std::string method;  // default GET
  std::string url;     // full URL with query
  HeaderList headers;
  Json data;  // null: no body; string: as is; other: JSON text
  int64_t timeoutMs = kDefaultHttpTimeoutMs;
  bool responseAsText = false;
  std::function<bool(int status)> validateStatus;  // default: 200-299
};

struct HttpResponse {
  int status = 0;
  std::string statusText;
  Json headers = Json::object();
  std::string body;
  Json data;
};

class HttpBadResponseError : public AppError {
 public:
  explicit HttpBadResponseError(HttpResponse response)
      : AppError("Request failed with status code " + std::to_string(response.status)),
        response_(std::move(response)) {}
  const HttpResponse& response() const { return response_; }

 private:
  HttpResponse response_;
};

class HttpNetworkError : public AppError {
 public:
  using AppError::AppError;
};

HttpResponse httpRequest(const HostBridgePtr& bridge, const HttpRequestOptions& options);

struct MultipartUpload {
  std::string url;
  HeaderList headers;
  HeaderList fields;
  std::string fileUri;  // a data: URI (its payload is used directly) or a file path / file:// URI
  std::string fileName;
  std::string mimeType;
};
// The host's HTTP response record.
Json uploadDesktopMultipart(const HostBridgePtr& bridge, const MultipartUpload& upload);

struct DownloadedBinary {
  Json response;        // status, statusText, headers, bodyBase64
  std::string dataUri;  // "data:<content type>;base64,<body>"
};
DownloadedBinary downloadDesktopBinary(const HostBridgePtr& bridge, const std::string& url,
                                       const HeaderList& headers = {});

}  // namespace kestrova::app
