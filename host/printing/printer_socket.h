// A TCP conversation with a network printer under time limits, and the dialer that opens it.
//
// Every conversation has an overall deadline fixed when it is opened; each connect, write and read
// is bounded by the smaller of its own limit and the time left. A write either delivers all its
// bytes to the socket within that bound or throws PrintingError(network_connection) (time-out,
// error, zero bytes written, no time left). Reads report what happened (bytes, a clean close, a
// reset or other error, or silence) and leave the meaning to the caller.
//
// The dialer is the seam between the printing code and the network: production connects to the
// endpoint itself; tests put fake printers behind it. A PrinterSocket is used by one thread at a
// time; dialers are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/printing/network_endpoint.h"

namespace kestrova::host {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

enum class ReadStatus { Data, Closed, TimedOut, Reset, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::TimedOut;
  size_t bytes = 0;  // for Data
};

class PrinterSocket {
 public:
  // Takes ownership of a connected non-blocking socket.
  PrinterSocket(int fd, SteadyTime deadline) : fd_(fd), deadline_(deadline) {}
  ~PrinterSocket();
  PrinterSocket(PrinterSocket&& other) noexcept;
  PrinterSocket& operator=(PrinterSocket&& other) noexcept;
  PrinterSocket(const PrinterSocket&) = delete;
  PrinterSocket& operator=(const PrinterSocket&) = delete;

  // All bytes within min(limit, time left); throws PrintingError(network_connection).
  void write(std::string_view bytes, Millis limit);
  // All bytes before the conversation's deadline.
  void write(std::string_view bytes);
  // Waits up to min(window, time left) for bytes and reads at most size of them.
  ReadResult read(char* into, size_t size, Millis window);
  // Shuts down the sending side (the printer sees the end of the job); PrintingError on failure.
  void shutdownSending();
  // Bytes handed to the socket that the printer has not acknowledged yet.
  size_t unacknowledgedBytes() const;
  void close();

  SteadyTime deadline() const { return deadline_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  SteadyTime deadline_;
};

class PrinterDialer {
 public:
  virtual ~PrinterDialer() = default;
  // Connects within min(timeout, time to deadline); throws PrintingError(network_connection).
  virtual PrinterSocket connect(const NetworkEndpoint& endpoint, Millis timeout,
                                SteadyTime deadline) const = 0;
};

// Connects to the endpoint's own address and port.
class SystemPrinterDialer final : public PrinterDialer {
 public:
  PrinterSocket connect(const NetworkEndpoint& endpoint, Millis timeout,
                        SteadyTime deadline) const override;
};

// A TCP connection to an IPv4 address (host byte order) within min(timeout, time to deadline);
// throws PrintingError(network_connection). Dialers of tests use it with loopback addresses.
PrinterSocket connectIpv4(uint32_t address, uint16_t port, Millis timeout, SteadyTime deadline);

}  // namespace kestrova::host
