// An HTTP server (cpp-httplib's) that holds every connection to deadlines (connection_limits.h), so
// that peers that send nothing, or a header line now and then, cannot keep its threads from the
// others.
//
// The library times out each single read, so a peer that sends a byte now and then keeps the
// thread that reads its request for as long as it likes; with as many such peers as the pool has
// threads, nobody else is served. This server reads and writes its connections itself (the
// library's request handling is kept) under its limits; a connection past any of them is closed,
// and its thread serves the next one.
//
// Handlers run on the thread that serves their connection; endConnectionAfterResponse() called
// from a handler closes the connection once the response is written (a body left unread must not
// be taken for the next request).
//
// Thread-safety: as httplib::Server. stop() also ends the waits of every connection promptly.
#pragma once

#include <httplib.h>

#include "cli/connection_limits.h"

namespace kestrova::cli {

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(ConnectionLimits limits);

  const ConnectionLimits& limits() const { return limits_; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  const ConnectionLimits limits_;
};

// From a handler: the connection it answers closes after this response.
void endConnectionAfterResponse();

}  // namespace kestrova::cli
