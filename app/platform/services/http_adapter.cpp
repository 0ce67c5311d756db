#include "app/platform/services/http_adapter.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "app/platform/bridge/calling_convention.h"
#include "base/base64.h"
#include "base/json_input.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

// Also used for form fields. When a name occurs twice, the later value replaces the earlier one;
// names that differ in case stay separate members.
Json headerObject(const HeaderList& headers) {
  Json object = Json::object();
  for (const auto& [name, value] : headers)
    object[name] = value;
  return object;
}

std::string upper(std::string text) {
  // The character is taken as unsigned because std::toupper is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

constexpr const char* kInvalidHttpResponse = "Invalid desktop HTTP response.";

// The member name of the host's response record when it has the wanted type; absent members give
// fallback, members of another type (or an answer that is no object) fail with the invalid-response
// text.
template <typename Check>
const Json& responseMember(const Json& answer, const char* name, Check isExpected,
                           const Json& fallback) {
  // The result refers either into answer or to fallback, so both must live as long as it is used.
  if (!answer.is_object())
    throw AppError(kInvalidHttpResponse);
  const auto found = answer.find(name);
  if (found == answer.end())
    return fallback;
  if (!isExpected(*found))
    throw AppError(kInvalidHttpResponse);
  return *found;
}

const Json& responseText(const Json& answer, const char* name) {
  // Static, because responseMember may return a reference to it after this function has ended.
  static const Json kEmpty = "";
  return responseMember(
      answer, name, [](const Json& value) { return value.is_string(); }, kEmpty);
}

const Json& responseHeaders(const Json& answer) {
  static const Json kNone = Json::object();
  return responseMember(
      answer, "headers", [](const Json& value) { return value.is_object(); }, kNone);
}

// Raises a plain AppError for transfers, while httpRequest makes its own check in order to raise
// HttpNetworkError.
HostBridge& transferBridge(const HostBridgePtr& bridge) {
  if (!bridge)
    throw AppError(kHttpBridgeUnavailable);
  return *bridge;
}

// The file's bytes as Base64: a data: URI's payload as it is, otherwise the file read from disk.
std::string fileBase64(const std::string& fileUri) {
  // The payload after the first comma is passed on unchanged, so it must already be Base64:
  // data:text/plain;base64,QUJD gives QUJD.
  if (fileUri.rfind("data:", 0) == 0) {
    const auto comma = fileUri.find(',');
    if (comma == std::string::npos)
      throw AppError("Malformed data URI for upload.");
    return fileUri.substr(comma + 1);
  }
  std::string path = fileUri;
  if (path.rfind("file://", 0) == 0)
    path = path.substr(7);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw AppError("Unable to read upload file: " + path);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return base64Encode(bytes.str());
}

}  // namespace

HttpResponse httpRequest(const HostBridgePtr& bridge, const HttpRequestOptions& options) {
  if (!bridge)
    throw HttpNetworkError(kHttpBridgeUnavailable);
  Json record{{"method", options.method.empty() ? std::string("GET") : upper(options.method)},
              {"url", options.url},
              {"headers", headerObject(options.headers)}};
  if (options.data.is_string())
    record["body"] = options.data;
  else if (!options.data.is_null())
    record["body"] = options.data.dump();
  record["timeoutMs"] = options.timeoutMs;

  HttpResponse response;
  try {
    const Json answer = invokeHostCommand(*bridge, "desktop_http_request", record);
    static const Json kNoStatus = nullptr;
    const Json& status = responseMember(
        answer, "status",
        [](const Json& value) {
          return value.is_number_integer() && value.get<int64_t>() >= 0 &&
                 value.get<int64_t>() <= 999;
        },
        kNoStatus);
    if (status.is_null())
      throw AppError(kInvalidHttpResponse);
    response.status = status.get<int>();
    response.statusText = responseText(answer, "statusText").get<std::string>();
    response.headers = responseHeaders(answer);
    response.body = responseText(answer, "body").get<std::string>();
  } catch (const std::exception& failure) {
    throw HttpNetworkError(failure.what());
  }
  if (options.responseAsText) {
    response.data = response.body;
  } else if (response.body.empty()) {
    response.data = nullptr;
  } else {
    // A body nested past the limit is kept as text, like any other that is not JSON.
    response.data = parseJsonInputOrDiscarded(response.body);
    if (response.data.is_discarded())
      response.data = response.body;
  }
  const bool accepted = options.validateStatus ? options.validateStatus(response.status)
                                               : response.status >= 200 && response.status <= 299;
  if (!accepted)
    throw HttpBadResponseError(std::move(response));
  return response;
}

Json uploadDesktopMultipart(const HostBridgePtr& bridge, const MultipartUpload& upload) {
  // Taken first so that a missing bridge is reported before the upload file is read into memory.
  HostBridge& host = transferBridge(bridge);
  const Json record{{"url", upload.url},
                    {"headers", headerObject(upload.headers)},
                    {"fields", headerObject(upload.fields)},
                    {"file",
                     {{"fieldName", "file"},
                      {"fileName", upload.fileName},
                      {"mimeType", upload.mimeType},
                      {"bodyBase64", fileBase64(upload.fileUri)}}},
                    {"timeoutMs", kTransferTimeoutMs}};
  return invokeHostCommand(host, "desktop_http_multipart_upload", record);
}

DownloadedBinary downloadDesktopBinary(const HostBridgePtr& bridge, const std::string& url,
                                       const HeaderList& headers) {
  HostBridge& host = transferBridge(bridge);
  DownloadedBinary result;
  // The record is stored as it came, whatever its status; the caller has to look at the status
  // before using the data URI.
  result.response = invokeHostCommand(
      host, "desktop_http_download",
      Json{{"url", url}, {"headers", headerObject(headers)}, {"timeoutMs", kTransferTimeoutMs}});
  std::string contentType;
  // Header names are matched without regard to case, and parameters are cut off at the first
  // semicolon: text/csv; charset=utf-8 becomes text/csv. Without a semicolon, find gives npos and
  // the whole value is kept.
  for (const auto& [name, value] : responseHeaders(result.response).items()) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-type" && value.is_string())
      contentType = std::string(
          trimAscii(value.get<std::string>().substr(0, value.get<std::string>().find(';'))));
  }
  // Covers a missing header as well as one that is blank after trimming.
  if (contentType.empty())
    contentType = "application/octet-stream";
  result.dataUri = "data:" + contentType + ";base64," +
                   responseText(result.response, "bodyBase64").get<std::string>();
  return result;
}

}  // namespace kestrova::app
