#include "host/printing/printer_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

[[noreturn]] void connectionFailed() {
  throw PrintingError(printing_code::kNetworkConnection);
}

// Waits for the events until the time bound; false on time-out or when no time is left.
bool waitFor(int fd, short events, SteadyTime until) {
  for (;;) {
    const auto left = std::chrono::ceil<Millis>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0)
      return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (ready > 0)
      return true;
    if (ready == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
}

SteadyTime boundOf(SteadyTime deadline, Millis limit) {
  return std::min(deadline, std::chrono::steady_clock::now() + limit);
}

}  // namespace

PrinterSocket::~PrinterSocket() {
  close();
}

PrinterSocket::PrinterSocket(PrinterSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), deadline_(other.deadline_) {}

PrinterSocket& PrinterSocket::operator=(PrinterSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    deadline_ = other.deadline_;
  }
  return *this;
}

void PrinterSocket::close() {
  if (fd_ >= 0)
    ::close(std::exchange(fd_, -1));
}

void PrinterSocket::write(std::string_view bytes, Millis limit) {
  const SteadyTime until = boundOf(deadline_, limit);
  if (fd_ < 0 || until <= std::chrono::steady_clock::now())
    connectionFailed();
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent == 0)
      connectionFailed();
    if (errno == EINTR)
      continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd_, POLLOUT, until))
      connectionFailed();
  }
}

void PrinterSocket::write(std::string_view bytes) {
  write(bytes, std::chrono::duration_cast<Millis>(deadline_ - std::chrono::steady_clock::now()));
}

ReadResult PrinterSocket::read(char* into, size_t size, Millis window) {
  const SteadyTime until = boundOf(deadline_, window);
  if (fd_ < 0)
    return {ReadStatus::Failed, 0};
  for (;;) {
    const ssize_t got = ::recv(fd_, into, size, MSG_DONTWAIT);
    if (got > 0)
      return {ReadStatus::Data, static_cast<size_t>(got)};
    if (got == 0)
      return {ReadStatus::Closed, 0};
    if (errno == EINTR)
      continue;
    if (errno == ECONNRESET)
      return {ReadStatus::Reset, 0};
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return {ReadStatus::Failed, 0};
    if (!waitFor(fd_, POLLIN, until))
      return {ReadStatus::TimedOut, 0};
  }
}

void PrinterSocket::shutdownSending() {
  if (fd_ < 0 || ::shutdown(fd_, SHUT_WR) != 0)
    connectionFailed();
}

size_t PrinterSocket::unacknowledgedBytes() const {
  int pending = 0;
  if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &pending) != 0 || pending < 0)
    return 0;
  return static_cast<size_t>(pending);
}

PrinterSocket connectIpv4(uint32_t address, uint16_t port, Millis timeout, SteadyTime deadline) {
  const SteadyTime until = boundOf(deadline, timeout);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    connectionFailed();
  PrinterSocket socket(fd, deadline);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS && errno != EINTR)
      connectionFailed();
    if (!waitFor(fd, POLLOUT, until))
      connectionFailed();
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      connectionFailed();
  }
  return socket;
}

PrinterSocket SystemPrinterDialer::connect(const NetworkEndpoint& endpoint, Millis timeout,
                                           SteadyTime deadline) const {
  return connectIpv4(endpoint.address, endpoint.port, timeout, deadline);
}

}  // namespace kestrova::host
