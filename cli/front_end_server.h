// kestrova serve: the front end for a browser on this machine, over HTTP on 127.0.0.1 only.
//
// Every request must carry the per-start token: the first page load gives it in the query
// ("/?token=..."), which sets a cookie (HttpOnly, SameSite=Strict, named after the port) that the
// page's asset loads carry; calls must give it in the X-Kestrova-Token header. Tokens are compared
// in constant time. The Host header must be 127.0.0.1:<port> or localhost:<port>, so a page of
// another site that rebinds a name of its own to 127.0.0.1 is refused, and a request that may
// change data (any method but GET and HEAD) that gives an Origin must give http://127.0.0.1:<port>
// or http://localhost:<port>. Calls are POST with a JSON body only: /api/call (console operations)
// and /api/invoke (host commands); a body over 16 MiB is refused (413) however it is sent, without
// being read further, and any other request with a body is refused (400) before it is read. Assets
// come only from the packed table, under the content security policy of the windows. Nothing is
// logged; the token appears only in url(), which the caller prints once.
//
// Every connection is held to the deadlines of `limits` (bounded_http_server.h), so local
// processes that connect and stay silent, or send a header line now and then, cannot keep the
// server from the owner's screens: they are closed, and others are served meanwhile.
//
// Thread-safety: start() once, then stop() from any thread; listen() blocks until stop().
#pragma once

#include <memory>
#include <string>

#include "cli/connection_limits.h"

namespace kestrova::cli {

class BoundedHttpServer;
class FrontEndService;

class FrontEndServer {
 public:
  // token: the secret every request must carry (at least 32 characters). limits: the deadlines
  // of each connection and how many are served at once.
  FrontEndServer(FrontEndService& service, std::string token, std::string contentSecurityPolicy,
                 ConnectionLimits limits = {});
  ~FrontEndServer();

  // Binds 127.0.0.1:port (0: a free port); returns the bound port. Throws std::runtime_error
  // when the port cannot be bound.
  int bind(int port);
  // Serves until stop().
  void listen();
  void stop();

  int port() const { return port_; }
  // http://127.0.0.1:<port>/?token=<token>
  std::string url() const;

 private:
  void routes();

  FrontEndService& service_;
  const std::string token_;
  const std::string contentSecurityPolicy_;
  std::unique_ptr<BoundedHttpServer> server_;
  int port_ = 0;
};

// A fresh random token: 32 random bytes as 64 hexadecimal characters.
std::string newServeToken();

// True when a and b are equal, in time that depends only on their lengths.
bool tokensEqual(const std::string& a, const std::string& b);

}  // namespace kestrova::cli
