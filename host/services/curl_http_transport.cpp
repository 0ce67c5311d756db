/*
 * Carries out one blocking HTTP exchange with libcurl and returns its status, headers and body.
 * perform configures a new Easy handle, whose set turns a refused option into a Build error, and
 * registers onHeader and onBody. While easy_perform runs, these two fill the Collected record on
 * perform's own stack, so concurrent calls share nothing but the loaded function table. The
 * record, the header list and the form have to stay alive until the transfer ends, because curl
 * holds only pointers to them.
 */
#include "host/services/curl_http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "base/ascii.h"
#include "host/services/curl_library.h"

namespace kestrova::host {
namespace {

using Stage = HttpTransportError::Stage;

// The deleters go through curlLibrary() because libcurl is loaded at run time and its functions
// cannot be named directly.
struct EasyCleanup {
  void operator()(CURL* curl) const { curlLibrary().easy_cleanup(curl); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curlLibrary().slist_free_all(list); }
};
struct MimeCleanup {
  void operator()(curl_mime* mime) const { curlLibrary().mime_free(mime); }
};

// What the callbacks collect while curl runs.
struct Collected {
  long status = 0;
  HeaderList headers;
  bool finalHeadersDone = false;  // the headers of the final (not interim) response are in
  std::string body;
};

// Strips the end first, so an all-blank text is already empty when the second loop starts. "
// text/html\r\n" becomes "text/html".
std::string trimmed(std::string text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isBlank(text.back()))
    text.pop_back();
  size_t start = 0;
  while (start < text.size() && isBlank(text[start]))
    ++start;
  return text.substr(start);
}

// curl calls this once per header line, the status line and the closing blank line included. The
// data has no terminating zero, hence the explicit length. Returning a count other than the one
// received would make curl abort the transfer, so ignored lines also return the full count.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& collected = *static_cast<Collected*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (an interim one, or the next after a redirect): start over.
    collected.headers.clear();
    collected.finalHeadersDone = false;
    // In "HTTP/1.1 404 Not Found" the space is at index 8; atol starts at index 9 and stops at the
    // next space, giving 404.
    const size_t space = line.find(' ');
    collected.status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line after a "100 Continue" ends only an interim response, so the flag stays false
    // until the real response's headers are complete.
    const bool interim = collected.status >= 100 && collected.status < 200;
    collected.finalHeadersDone = !interim;
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
    return size * count;  // not a header field (or an obsolete folded line)
  std::string name = line.substr(0, colon);
  // Repeated fields, such as several Set-Cookie lines, stay separate entries in the order
  // received.
  collected.headers.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Collected*>(user)->body.append(data, size * count);
  return size * count;
}

bool hasHeader(const HeaderList& headers, const char* name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
    return equalsIgnoringAsciiCase(header.first, name);
  });
}

class Easy {
 public:
  Easy() : curl_(curlLibrary().easy_init()) {
    if (!curl_)
      throw HttpTransportError(Stage::Build, "cannot create a libcurl handle");
  }
  // curl_easy_setopt is variadic and converts nothing, so the argument must already have the exact
  // type the option expects; this is why callers pass 1L and cast explicitly.
  template <typename Value>
  void set(CURLoption option, Value value) {
    const CURLcode code = curlLibrary().easy_setopt(curl_.get(), option, value);
    if (code != CURLE_OK)
      throw HttpTransportError(Stage::Build, curlLibrary().easy_strerror(code));
  }
  CURL* get() const { return curl_.get(); }

 private:
  std::unique_ptr<CURL, EasyCleanup> curl_;
};

}  // namespace

HttpResponse CurlHttpTransport::perform(const HttpExchange& exchange) {
  const CurlLibrary& curl = curlLibrary();
  Easy easy;
  char errorText[CURL_ERROR_SIZE] = {0};
  Collected collected;
  // curl reads a timeout of 0 as no timeout at all, so zero and negative values become 1 ms. The
  // upper bound keeps the later cast to long from overflowing.
  const long long milliseconds = std::clamp<long long>(exchange.timeout.count(), 1, LONG_MAX);

  easy.set(CURLOPT_ERRORBUFFER, errorText);
  // Keeps libcurl from using signals for timeouts, which would be unsuitable with several threads.
  easy.set(CURLOPT_NOSIGNAL, 1L);
  easy.set(CURLOPT_URL, exchange.url.c_str());
  easy.set(CURLOPT_PROTOCOLS_STR, "http,https");
  easy.set(CURLOPT_FOLLOWLOCATION, 0L);  // the bridge follows redirects itself
  easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds));
  easy.set(CURLOPT_HEADERFUNCTION, onHeader);
  easy.set(CURLOPT_HEADERDATA, &collected);
  easy.set(CURLOPT_WRITEFUNCTION, onBody);
  easy.set(CURLOPT_WRITEDATA, &collected);

  // The caller's headers, then curl's own defaults switched off ("Name:" removes one).
  std::unique_ptr<curl_slist, ListCleanup> list;
  const auto append = [&](const std::string& line) {
    // On failure slist_append returns null and leaves the existing list as it was, so the
    // unique_ptr still frees it.
    curl_slist* head = curl.slist_append(list.get(), line.c_str());
    if (head == nullptr)
      throw HttpTransportError(Stage::Build, "out of memory");
    if (!list)
      list.reset(head);  // later appends return the same head
  };
  // curl takes "Name;" as a header with an empty value, whereas "Name:" would remove the header
  // instead of sending it.
  for (const auto& [name, value] : exchange.headers)
    append(value.empty() ? name + ";" : name + ": " + value);
  if (!hasHeader(exchange.headers, "accept"))
    append("Accept:");
  if (!hasHeader(exchange.headers, "expect"))
    append("Expect:");

  std::unique_ptr<curl_mime, MimeCleanup> mime;
  // A form takes precedence: the method and body are not looked at, and curl sends a POST.
  if (!exchange.form.empty()) {
    mime.reset(curl.mime_init(easy.get()));
    if (!mime)
      throw HttpTransportError(Stage::Build, "cannot create a multipart form");
    for (const auto& part : exchange.form) {
      curl_mimepart* field = curl.mime_addpart(mime.get());
      if (field == nullptr || curl.mime_name(field, part.name.c_str()) != CURLE_OK ||
          curl.mime_data(field, part.data.data(), part.data.size()) != CURLE_OK ||
          (part.fileName && curl.mime_filename(field, part.fileName->c_str()) != CURLE_OK) ||
          (part.contentType && curl.mime_type(field, part.contentType->c_str()) != CURLE_OK)) {
        throw HttpTransportError(Stage::Build, "cannot build the multipart form");
      }
    }
    easy.set(CURLOPT_MIMEPOST, mime.get());
  } else if (exchange.method == "HEAD") {
    easy.set(CURLOPT_NOBODY, 1L);
  } else if (exchange.method == "GET" && !exchange.body) {
    easy.set(CURLOPT_HTTPGET, 1L);
  } else {
    const bool carriesBody = exchange.body || exchange.method == "POST" ||
                             exchange.method == "PUT" || exchange.method == "PATCH";
    if (carriesBody) {
      const std::string& body = exchange.body ? *exchange.body : std::string();
      // The size has to be set before COPYPOSTFIELDS; otherwise curl measures the body with strlen
      // and stops at the first zero byte.
      easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      easy.set(CURLOPT_COPYPOSTFIELDS, body.c_str());
      if (!hasHeader(exchange.headers, "content-type"))
        append("Content-Type:");  // libcurl would announce a form encoding otherwise
    }
    // This replaces only the method word: a PUT is built like a POST, and a DELETE without a body
    // like a GET.
    if (exchange.method != "POST" || !carriesBody)
      easy.set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }
  easy.set(CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl.easy_perform(easy.get());
  if (code != CURLE_OK) {
    const std::string text = errorText[0] != '\0' ? errorText : curl.easy_strerror(code);
    // A refused connection is thus a Send error, while a body that breaks off after complete
    // headers is a Read error.
    throw HttpTransportError(collected.finalHeadersDone ? Stage::Read : Stage::Send, text);
  }
  // The status comes from curl itself; the one parsed in onHeader serves only to recognise interim
  // responses.
  long status = 0;
  curl.easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  response.status = status;
  response.headers = std::move(collected.headers);
  response.body = std::move(collected.body);
  return response;
}

}  // namespace kestrova::host
