/*
 * Turns a command's JSON arguments into an HttpExchange, sends it through the transport and turns
 * the answer back into JSON. The public methods work in the same order: they read the arguments,
 * check the URL, set the time limit, filter the headers and only then call perform, so a bad
 * argument is refused before anything is sent. perform wraps performFollowing, which loops over
 * redirects, and gives transport errors the command's own texts. Plain requests and uploads return
 * decoded text through textResponse, while downloads return base64. Calls share only the transport
 * and a constant table of phrases.
 */
#include "host/services/http_bridge.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/ascii.h"
#include "base/base64.h"
#include "host/core/command.h"
#include "host/core/request.h"
#include "host/services/messages.h"
#include "host/services/redirects.h"
#include "host/services/text_decoding.h"

namespace kestrova::host {
namespace {

// The failure texts of one command.
struct Texts {
  // Prefix for Stage::Send errors, and also for headers that outgoingHeaders refuses before the
  // transport is called.
  const char* sendFailed;
  const char* readFailed;
};
constexpr Texts kRequestTexts{messages::kHttpRequestFailed, messages::kHttpResponseReadFailed};
constexpr Texts kUploadTexts{messages::kUploadFailed, messages::kHttpResponseReadFailed};
constexpr Texts kDownloadTexts{messages::kDownloadFailed, messages::kDownloadReadFailed};

const std::map<long, const char*>& reasonPhrases() {
  // Built on the first call; C++ guarantees that concurrent first callers wait for one
  // initialisation, so later lookups need no lock.
  static const std::map<long, const char*> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  return kPhrases;
}

// The ranges are written out so that the result does not depend on the locale; bytes above 0x7F
// are refused.
bool isTokenCharacter(char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kSymbols.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  // The empty check is needed because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

void checkUrl(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    throw CommandError(messages::kHttpUnsupportedUrl);
}

// The caller's headers as they will be sent. A name that is not a token or a value with a
// control character fails the sending step (the value itself is never repeated in the text).
HeaderList outgoingHeaders(const std::optional<HeaderList>& given, bool dropContentType,
                           const Texts& texts) {
  HeaderList headers;
  if (!given)
    return headers;
  for (const auto& [rawName, value] : *given) {
    // Lower-casing comes first so that the comparisons below also catch spellings such as
    // "Content-Length".
    std::string name = asciiLower(rawName);
    // Dropped before validation, so a bad value in one of these headers does not fail the command.
    // The transport supplies the host, the framing and, for a form, the content type itself; a
    // caller's copy could contradict them.
    if (name == "content-length" || name == "host" || (dropContentType && name == "content-type"))
      continue;
    if (!isToken(name)) {
      // Dumping the name as JSON quotes it and escapes control characters; the replace handler
      // keeps invalid UTF-8 from throwing a JSON error instead of this one.
      throw CommandError(std::string(texts.sendFailed) + "invalid HTTP header name " +
                         Json(name).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    for (const char c : value) {
      // Where char is signed, bytes from 0x80 up are negative and would pass for control
      // characters. After the cast, the UTF-8 bytes 0xC3 0xA9 are accepted, while CR and LF are
      // refused and so cannot start another header line.
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
        throw CommandError(std::string(texts.sendFailed) + "invalid HTTP header value for " + name);
      }
    }
    headers.emplace_back(std::move(name), value);
  }
  return headers;
}

std::chrono::milliseconds timeLimit(std::optional<uint64_t> given,
                                    std::chrono::milliseconds fallback) {
  // Only a missing value selects the fallback; an explicit 0 stays 0.
  if (!given)
    return fallback;
  // Clamped before the signed conversion: UINT64_MAX becomes INT64_MAX milliseconds rather than
  // -1.
  return std::chrono::milliseconds(
      static_cast<int64_t>(std::min<uint64_t>(*given, static_cast<uint64_t>(INT64_MAX))));
}

// The exchange and the redirects it leads to (redirects.h), within one time limit for all.
HttpResponse performFollowing(HttpTransport& transport, HttpExchange exchange) {
  // Kept separately because exchange is replaced on each redirect, while redirectedExchange also
  // needs the URL the chain began with.
  const std::string firstUrl = exchange.url;
  const auto limit = exchange.timeout;  // may be as long as the caller likes: no deadline sum
  const auto start = std::chrono::steady_clock::now();
  for (int redirects = 0;; ++redirects) {
    // Each further exchange gets only what is left: with a limit of 15000 ms and 4000 ms spent so
    // far, the next one may take 11000 ms. The steady clock keeps changes of the system time out
    // of this sum.
    const auto remaining = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start);
    // The first exchange is exempt and goes out with the limit exactly as given, even 0; whether
    // that is too short is left to the transport.
    if (redirects > 0 && remaining.count() <= 0)
      throw HttpTransportError(HttpTransportError::Stage::Send, "the time limit was reached");
    if (redirects > 0)
      exchange.timeout = remaining;
    HttpResponse response = transport.perform(exchange);
    const auto location = redirectLocation(response);
    if (!location)
      return response;
    // Tested after the exchange, so up to kMaxRedirects + 1 exchanges are made, and the last one
    // still succeeds if its response leads nowhere further.
    if (redirects == kMaxRedirects) {
      throw HttpTransportError(
          HttpTransportError::Stage::Send,
          "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    }
    exchange = redirectedExchange(exchange, response.status, *location, firstUrl);
  }
}

HttpResponse perform(HttpTransport& transport, const HttpExchange& exchange, const Texts& texts) {
  try {
    return performFollowing(transport, exchange);
  } catch (const HttpTransportError& error) {
    // Build errors have one text for all commands; the other stages take the prefix from texts.
    switch (error.stage()) {
      case HttpTransportError::Stage::Build:
        throw CommandError(messages::kHttpClientBuildFailed + std::string(error.what()));
      case HttpTransportError::Stage::Send:
        throw CommandError(texts.sendFailed + std::string(error.what()));
      case HttpTransportError::Stage::Read:
        throw CommandError(texts.readFailed + std::string(error.what()));
    }
    // Reached only if the stage matches no case above; the original exception then continues
    // unchanged.
    throw;
  }
}

bool isPrintableValue(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte <= 0x7E) || byte == '\t';
  });
}

// status, statusText and headers of the answer; the caller adds the body.
Json responseRecord(const HttpResponse& response, std::string* contentType) {
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) {
    const std::string lower = asciiLower(name);
    // Lower-cased names share one key, so a second "Set-Cookie" overwrites the first. An
    // unprintable value leaves its name present with "".
    headers[lower] = isPrintableValue(value) ? value : std::string();
    // Receives the raw value, even where the JSON above shows "", so that decoding sees what the
    // server sent.
    if (contentType != nullptr && lower == "content-type")
      *contentType = value;
  }
  Json result = Json::object();
  result["status"] = response.status;
  result["statusText"] = reasonPhrase(response.status);
  result["headers"] = std::move(headers);
  return result;
}

Json textResponse(const HttpResponse& response) {
  // Stays empty when the response has no content-type header, and is passed on like that.
  std::string contentType;
  Json result = responseRecord(response, &contentType);
  result["body"] = decodeResponseText(response.body, contentType);
  return result;
}

// Why a media type cannot be used in the form; nullopt when it can.
std::optional<std::string> mimeTypeError(std::string_view mime) {
  // For "text/plain; charset=utf-8" slash is 4 and end is 10, which gives the type "text", the
  // subtype "plain" and the rest "; charset=utf-8".
  const size_t slash = mime.find('/');
  if (slash == std::string_view::npos)
    return "a MIME type needs a type and a subtype separated by \"/\"";
  const size_t end = mime.find(';');
  const std::string_view type = mime.substr(0, slash);
  // If a ";" comes before the "/", the count wraps round to a huge number and substr cuts it to
  // the end of the text; the type then contains the ";" and is refused below.
  std::string_view subtype = mime.substr(
      slash + 1, end == std::string_view::npos ? std::string_view::npos : end - slash - 1);
  while (!subtype.empty() && (subtype.back() == ' ' || subtype.back() == '\t'))
    subtype.remove_suffix(1);
  if (!isToken(type) || !isToken(subtype))
    return "invalid type or subtype in the MIME type";
  std::string_view rest = end == std::string_view::npos ? std::string_view() : mime.substr(end);
  // At the top of each round rest begins with ";": the first time because it was cut there, later
  // because of the check at the end of the loop. Every round removes at least that character, so
  // the loop ends.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ";"
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
      rest.remove_prefix(1);
    // The name is everything before the "=", so "a =b" is refused for its blank, and so is a lone
    // trailing ";", which leaves no "=" to find.
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos || !isToken(rest.substr(0, equals)))
      return "invalid parameter in the MIME type";
    rest.remove_prefix(equals + 1);
    size_t valueEnd = 0;
    if (!rest.empty() && rest.front() == '"') {
      // The search starts behind the opening quote. Quoted text may hold characters a token may
      // not, as in name="a;b".
      valueEnd = rest.find('"', 1);
      if (valueEnd == std::string_view::npos)
        return "unterminated quoted parameter value in the MIME type";
      // Steps over the closing quote, so that valueEnd counts the whole value in both branches.
      ++valueEnd;
    } else {
      while (valueEnd < rest.size() && isTokenCharacter(rest[valueEnd]))
        ++valueEnd;
      if (valueEnd == 0)
        return "invalid parameter value in the MIME type";
    }
    rest.remove_prefix(valueEnd);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
      rest.remove_prefix(1);
    if (!rest.empty() && rest.front() != ';')
      return "invalid parameter in the MIME type";
  }
  return std::nullopt;
}

}  // namespace

std::string reasonPhrase(long status) {
  // Uses find because the map is const and an unknown code must give "" rather than a new entry.
  const auto found = reasonPhrases().find(status);
  return found == reasonPhrases().end() ? std::string() : found->second;
}

Json HttpBridge::request(const Json& args) {
  const auto request = RecordReader::request("desktop_http_request", args);
  HttpExchange exchange;
  exchange.method = request.string("method");
  exchange.url = request.string("url");
  const auto headers = request.optionalStringMap("headers");
  exchange.body = request.optionalString("body");
  const auto timeoutMs = request.optionalU64("timeoutMs");
  checkUrl(exchange.url);
  // Comes after the URL check, so a request with both faults reports the URL. "GET /x" fails here,
  // since a blank and a slash are not token characters.
  if (!isToken(exchange.method))
    throw CommandError(std::string(messages::kHttpInvalidMethod) + "invalid HTTP method");
  exchange.timeout = timeLimit(timeoutMs, kHttpRequestTimeout);
  exchange.headers = outgoingHeaders(headers, false, kRequestTexts);
  return textResponse(perform(*transport_, exchange, kRequestTexts));
}

Json HttpBridge::multipartUpload(const Json& args) {
  const auto request = RecordReader::request("desktop_http_multipart_upload", args);
  HttpExchange exchange;
  exchange.method = "POST";
  exchange.url = request.string("url");
  const RecordReader file = request.record("file");
  FormPart filePart;
  filePart.name = file.string("fieldName");
  filePart.fileName = file.string("fileName");
  filePart.contentType = file.string("mimeType");
  const std::string bodyBase64 = file.string("bodyBase64");
  const auto headers = request.optionalStringMap("headers");
  const auto fields = request.optionalStringMap("fields");
  const auto timeoutMs = request.optionalU64("timeoutMs");
  checkUrl(exchange.url);
  exchange.timeout = timeLimit(timeoutMs, kHttpTransferTimeout);
  // The caller's content-type is left out here because the form's own one has to name the boundary
  // between the parts.
  exchange.headers = outgoingHeaders(headers, true, kUploadTexts);

  auto bytes = base64Decode(bodyBase64);
  if (!bytes)
    throw CommandError(messages::kUploadInvalidData + base64ErrorText(bodyBase64));
  filePart.data = std::move(*bytes);
  // Dereferencing is valid because contentType was set from a required argument above; the check
  // must also come before filePart is moved into the form.
  if (const auto error = mimeTypeError(*filePart.contentType))
    throw CommandError(messages::kUploadInvalidMimeType + *error);
  exchange.form.push_back(std::move(filePart));
  if (fields) {
    // The file part goes first and the fields follow in the order of the list. Without a file name
    // and content type they are plain form values.
    for (const auto& [name, value] : *fields)
      exchange.form.push_back(FormPart{name, value, std::nullopt, std::nullopt});
  }
  return textResponse(perform(*transport_, exchange, kUploadTexts));
}

Json HttpBridge::download(const Json& args) {
  const auto request = RecordReader::request("desktop_http_download", args);
  HttpExchange exchange;
  exchange.method = "GET";
  exchange.url = request.string("url");
  const auto headers = request.optionalStringMap("headers");
  const auto timeoutMs = request.optionalU64("timeoutMs");
  checkUrl(exchange.url);
  exchange.timeout = timeLimit(timeoutMs, kHttpTransferTimeout);
  exchange.headers = outgoingHeaders(headers, false, kDownloadTexts);
  const HttpResponse response = perform(*transport_, exchange, kDownloadTexts);
  // No content type is asked for, because the bytes are not decoded as text.
  Json result = responseRecord(response, nullptr);
  // A JSON string cannot carry arbitrary bytes, hence base64. The status is not examined, so the
  // body of a 404 answer is returned in the same way.
  result["bodyBase64"] = base64Encode(response.body);
  return result;
}

}  // namespace kestrova::host
