// One HTTP exchange, behind an interface: the real one is libcurl (curl_http_transport.h); tests
// wrap it to observe what the bridge asks for.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> fileName;     // file parts only
  std::optional<std::string> contentType;  // file parts only
};

// What to send. The bridge has checked everything: the URL begins with "http://" or
// "https://", the method is a token, header names are tokens and values hold no control
// characters. Only these headers are sent besides what HTTP itself needs (Host, framing, the
// form's content type); nothing is added on the transport's own account.
struct HttpExchange {
  std::string method;
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  std::vector<FormPart> form;            // non-empty: a multipart/form-data body (method POST)
  std::chrono::milliseconds timeout{0};  // limits the whole exchange
};

// The response (a transport never follows redirects).
struct HttpResponse {
  long status = 0;
  HeaderList headers;  // as received: names in their case, values without surrounding blanks
  std::string body;
};

// Send: building, connecting, sending, time-outs before the response's headers were complete.
// Read: the response began but its body could not be read. Build: the client could not be made.
class HttpTransportError : public std::runtime_error {
 public:
  enum class Stage { Build, Send, Read };
  HttpTransportError(Stage stage, const std::string& text)
      : std::runtime_error(text), stage_(stage) {}
  Stage stage() const { return stage_; }

 private:
  Stage stage_;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Performs the exchange; throws HttpTransportError. Thread-safe: exchanges share nothing.
  virtual HttpResponse perform(const HttpExchange& exchange) = 0;
};

}  // namespace kestrova::host
