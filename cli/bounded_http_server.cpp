#include "cli/bounded_http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace kestrova::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the server is stopping.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

// One connection under its limits. Reads go through a buffer of its own (the library reads
// request lines a byte at a time).
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, const ConnectionLimits& limits,
                 const std::atomic<socket_t>& listening)
      : sock_(sock), limits_(limits), listening_(listening) {}

  // Waits up to the idle limit for the next request to begin and starts its deadlines. False when
  // none began: the peer closed or stayed silent, or the server is stopping.
  bool awaitRequest() {
    requestDeadline_.reset();
    responseDeadline_.reset();
    endAfterResponse_ = false;
    if (start_ == end_) {
      if (!waitFor(POLLIN, Clock::now() + limits_.idle) || fill() <= 0)
        return false;
    }
    requestDeadline_ = Clock::now() + limits_.request;
    return true;
  }

  void endAfterResponse() { endAfterResponse_ = true; }
  bool endsAfterResponse() const { return endAfterResponse_; }

  bool is_readable() const override { return start_ != end_ || waitFor(POLLIN, readDeadline()); }
  bool is_writable() const override { return waitFor(POLLOUT, writeDeadline()); }

  ssize_t read(char* ptr, size_t size) override {
    if (start_ == end_) {
      if (!waitFor(POLLIN, readDeadline()))
        return -1;
      const ssize_t got = fill();
      if (got <= 0)
        return got;
    }
    const size_t taken = std::min(size, end_ - start_);
    std::copy(buffer_ + start_, buffer_ + start_ + taken, ptr);
    start_ += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!responseDeadline_)
      responseDeadline_ = Clock::now() + limits_.response;
    if (!waitFor(POLLOUT, writeDeadline()))
      return -1;
    for (;;) {
      const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR)
        continue;
      return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      describe(address, length, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      describe(address, length, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  static void describe(const sockaddr_storage& address, socklen_t length, std::string& ip,
                       int& port) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                      service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return;
    ip = host;
    port = std::atoi(service);
  }

  // The earlier of the next gap's end and the request's deadline (the idle limit between
  // requests, where the library reads without a request begun).
  Clock::time_point readDeadline() const {
    const Clock::time_point gap = Clock::now() + limits_.read;
    return requestDeadline_ ? std::min(gap, *requestDeadline_) : Clock::now() + limits_.idle;
  }
  Clock::time_point writeDeadline() const {
    const Clock::time_point gap = Clock::now() + limits_.write;
    return responseDeadline_ ? std::min(gap, *responseDeadline_) : gap;
  }

  // Waits until the socket is ready for `events` (or has failed, which the next call reports);
  // false at the deadline or when the server is stopping.
  bool waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
      if (listening_ == INVALID_SOCKET)
        return false;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0)
        return false;
      pollfd ready{sock_, events, 0};
      const int polled =
          ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, kStopCheck.count())));
      if (polled > 0)
        return true;
      if (polled < 0 && errno != EINTR)
        return false;
    }
  }

  // Reads what the socket holds into the empty buffer: the count, 0 at its end, -1 on failure.
  ssize_t fill() {
    for (;;) {
      const ssize_t got = ::recv(sock_, buffer_, sizeof buffer_, 0);
      if (got < 0 && errno == EINTR)
        continue;
      start_ = 0;
      end_ = got > 0 ? static_cast<size_t>(got) : 0;
      return got;
    }
  }

  const socket_t sock_;
  const ConnectionLimits& limits_;
  const std::atomic<socket_t>& listening_;
  std::optional<Clock::time_point> requestDeadline_;
  std::optional<Clock::time_point> responseDeadline_;
  bool endAfterResponse_ = false;
  char buffer_[4096];
  size_t start_ = 0;
  size_t end_ = 0;
};

// The connection the calling thread serves, while a request of it is handled.
thread_local DeadlineStream* servedConnection = nullptr;

}  // namespace

BoundedHttpServer::BoundedHttpServer(ConnectionLimits limits) : limits_(limits) {
  const std::size_t threads = std::max<std::size_t>(limits_.threads, 1);
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  bool served = false;
  {
    DeadlineStream stream(sock, limits_, svr_sock_);
    for (std::size_t left = std::max<std::size_t>(keep_alive_max_count_, 1);
         left > 0 && stream.awaitRequest(); --left) {
      bool closed = false;
      servedConnection = &stream;
      served = process_request(stream, left == 1, closed, nullptr);
      servedConnection = nullptr;
      if (!served || closed || stream.endsAfterResponse())
        break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

void endConnectionAfterResponse() {
  if (servedConnection != nullptr)
    servedConnection->endAfterResponse();
}

}  // namespace kestrova::cli
