// The deadlines and the concurrency of a local HTTP server's connections (bounded_http_server.h).
#pragma once

#include <chrono>
#include <cstddef>

namespace kestrova::cli {

struct ConnectionLimits {
  // A connection waits this long for a request to begin (the first one too).
  std::chrono::milliseconds idle{5000};
  // A begun request may fall silent this long between two reads...
  std::chrono::milliseconds read{5000};
  // ...and must have arrived whole (request line, headers and body) within this.
  std::chrono::milliseconds request{15000};
  // A response may wait this long for the peer to take the next bytes...
  std::chrono::milliseconds write{5000};
  // ...and must have left whole within this.
  std::chrono::milliseconds response{60000};
  // Connections served at once; later ones wait for one of them to end.
  std::size_t threads = 32;
};

}  // namespace kestrova::cli
