#include "cli/front_end_server.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "base/random.h"
#include "cli/bounded_http_server.h"
#include "cli/front_end_service.h"
#include "host/assets/asset_pack.h"

namespace kestrova::cli {
namespace {

constexpr const char* kTokenHeader = "X-Kestrova-Token";
constexpr const char* kJson = "application/json";
constexpr size_t kMaxBodyBytes = 16u << 20;
constexpr const char* kCallPath = "/api/call";
constexpr const char* kInvokePath = "/api/invoke";

void answer(httplib::Response& response, const Json& value) {
  response.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace), kJson);
}

// A refused request may leave a body unread: its connection ends with the answer.
void refuse(httplib::Response& response, int status, const char* text) {
  response.status = status;
  response.set_content(text, "text/plain; charset=utf-8");
  response.set_header("Connection", "close");
  endConnectionAfterResponse();
}

// The request's body, read through `content` (whatever its framing: a length or chunks) and never
// past kMaxBodyBytes; nullopt after refusing the request (too long, or not arrived whole).
std::optional<std::string> readCallBody(const httplib::Request& request,
                                        httplib::Response& response,
                                        const httplib::ContentReader& content) {
  // Read as the library reads it; a body declared too long is refused before any of it is read.
  const std::string declared = request.get_header_value("Content-Length");
  if (std::strtoull(declared.c_str(), nullptr, 10) > kMaxBodyBytes) {
    refuse(response, 413, "Request body too large");
    return std::nullopt;
  }
  std::string body;
  bool tooLong = false;
  const bool whole = content([&body, &tooLong](const char* data, size_t length) {
    if (length > kMaxBodyBytes - body.size()) {
      tooLong = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (tooLong) {
    refuse(response, 413, "Request body too large");
    return std::nullopt;
  }
  if (!whole) {
    refuse(response, 400, "Incomplete request body");
    return std::nullopt;
  }
  return body;
}

// The value of cookie `name` in a Cookie header, or "".
std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t position = 0;
  while (position < header.size()) {
    std::size_t end = header.find(';', position);
    if (end == std::string::npos)
      end = header.size();
    std::string pair = header.substr(position, end - position);
    // "a=1; kestrova-80=x" splits into "a=1" and " kestrova-80=x"; dropping the leading space lets
    // the name match at position 0.
    const std::size_t start = pair.find_first_not_of(' ');
    pair = start == std::string::npos ? "" : pair.substr(start);
    // The "=" must follow the name directly, so kestrova-80 does not pick up the cookie
    // kestrova-8080. The size check keeps that index inside the pair.
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
        pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
    position = end + 1;
  }
  return "";
}

bool hasBody(const httplib::Request& request) {
  return request.has_header("Transfer-Encoding") ||
         std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) > 0;
}

// "application/json; charset=utf-8" passes, "application/jsonp" does not. The comparison is
// case-sensitive.
bool isJsonRequest(const httplib::Request& request) {
  const std::string type = request.get_header_value("Content-Type");
  return type == kJson || type.rfind(std::string(kJson) + ";", 0) == 0;
}

}  // namespace

std::string newServeToken() {
  return randomHex(32);
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both strings.
bool tokensEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

FrontEndServer::FrontEndServer(FrontEndService& service, std::string token,
                               std::string contentSecurityPolicy, ConnectionLimits limits)
    : service_(service),
      token_(std::move(token)),
      contentSecurityPolicy_(std::move(contentSecurityPolicy)),
      server_(std::make_unique<BoundedHttpServer>(limits)) {
  if (token_.size() < 32)
    throw std::invalid_argument("serve token too short");
  // The library's own limit, for any body it reads itself (the calls' handlers read theirs).
  server_->set_payload_max_length(kMaxBodyBytes);
}

FrontEndServer::~FrontEndServer() = default;

int FrontEndServer::bind(int port) {
  // bind_to_any_port returns the port it chose, bind_to_port only whether it worked, so the
  // requested number is returned for the latter and -1 stands for failure.
  const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                              : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0)
    throw std::runtime_error("Unable to listen on 127.0.0.1:" + std::to_string(port));
  // Set before routes(), which copies the port into its strings.
  port_ = bound;
  routes();
  return port_;
}

void FrontEndServer::listen() {
  server_->listen_after_bind();
}

void FrontEndServer::stop() {
  server_->stop();
}

// Gives a usable address only after bind(); until then port_ is 0.
std::string FrontEndServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void FrontEndServer::routes() {
  const std::string cookieName = "kestrova-" + std::to_string(port_);
  const std::string hosts[] = {"127.0.0.1:" + std::to_string(port_),
                               "localhost:" + std::to_string(port_)};
  const std::string origins[] = {"http://" + hosts[0], "http://" + hosts[1]};
  server_->set_pre_routing_handler([this, cookieName, hosts, origins](
                                       const httplib::Request& request,
                                       httplib::Response& response) {
    const std::string host = request.get_header_value("Host");
    if (host != hosts[0] && host != hosts[1]) {
      refuse(response, 403, "Forbidden: unknown host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A page of another site may send requests here (its browser adds the Origin); only the
    // server's own pages may change data. Tools that give no Origin still need the token.
    const bool changes = request.method != "GET" && request.method != "HEAD";
    if (changes && request.has_header("Origin")) {
      const std::string origin = request.get_header_value("Origin");
      if (origin != origins[0] && origin != origins[1]) {
        refuse(response, 403, "Forbidden: foreign origin");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    const bool call = request.method == "POST";
    const std::string given =
        call ? request.get_header_value(kTokenHeader)
             : (request.has_param("token")
                    ? request.get_param_value("token")
                    : cookieValue(request.get_header_value("Cookie"), cookieName));
    if (!tokensEqual(given, token_)) {
      refuse(response, 403, "Forbidden: missing or wrong token");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (call && !isJsonRequest(request)) {
      refuse(response, 415, "Calls take a JSON body");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only the calls' handlers read bodies under the limit; the library would read any other
    // whole before routing it.
    if (hasBody(request) && !(call && (request.path == kCallPath || request.path == kInvokePath))) {
      refuse(response, 400, "This request takes no body");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!call && request.has_param("token"))
      response.set_header("Set-Cookie",
                          cookieName + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    const std::optional<host::Asset> asset = host::findAsset(request.path);
    if (!asset) {
      refuse(response, 404, "Not found");
      return;
    }
    response.set_header("Content-Security-Policy", contentSecurityPolicy_);
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-store");
    response.set_content(asset->bytes.data(), asset->bytes.size(), std::string(asset->mimeType));
  });
  // Bodies are read by the handlers, held to kMaxBodyBytes however they are framed; a request
  // without a body has no content to read and reaches the plain handlers.
  using httplib::ContentReader;
  using httplib::Request;
  using httplib::Response;
  server_->Post(
      kCallPath, [this](const Request& request, Response& response, const ContentReader& content) {
        if (const std::optional<std::string> body = readCallBody(request, response, content))
          answer(response, service_.callBody(*body));
      });
  server_->Post(kCallPath, [this](const Request&, Response& response) {
    answer(response, service_.callBody(""));
  });
  server_->Post(kInvokePath, [this](const Request& request, Response& response,
                                    const ContentReader& content) {
    if (const std::optional<std::string> body = readCallBody(request, response, content))
      answer(response, service_.invokeBody(*body));
  });
  server_->Post(kInvokePath, [this](const Request&, Response& response) {
    answer(response, service_.invokeBody(""));
  });
}

}  // namespace kestrova::cli
