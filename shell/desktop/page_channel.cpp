#include "shell/desktop/page_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/errno_text.h"
#include "base/random.h"
#include "shell/desktop/page_frames.h"

namespace kestrova::shell {
namespace {

// A new private folder (mkdtemp makes it 0700) for the socket: the user's runtime folder when it
// is set, else the temporary folder. A path too long for a socket address falls back to /tmp.
std::string privateFolder() {
  std::string base = "/tmp";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    base = runtime;
  if (base.size() + 40 > sizeof(sockaddr_un::sun_path))
    base = "/tmp";
  std::string pattern = base + "/kestrova-page-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    failWithErrno<std::runtime_error>(errno, "Cannot make the page channel's folder");
  return pattern;
}

// Equal texts, compared in time that does not depend on where they differ.
bool sameToken(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size())
    return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

bool sameUser(int connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

}  // namespace

PageChannel::PageChannel(Answer answer)
    : answer_(std::move(answer)), folder_(privateFolder()), token_(randomHex(32)) {
  socketPath_ = folder_ + "/channel";
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath_.copy(address.sun_path, sizeof address.sun_path - 1);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0) {
    const int error = errno;
    if (listener_ >= 0)
      ::close(listener_);
    ::unlink(socketPath_.c_str());
    ::rmdir(folder_.c_str());
    failWithErrno<std::runtime_error>(error, "Cannot open the page channel");
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

PageChannel::~PageChannel() {
  stopping_ = true;
  // Wakes the accepting thread (accept fails on a shut-down listener) and every reader.
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(connectionsMutex_);
    for (const int connection : connections_)
      ::shutdown(connection, SHUT_RDWR);
  }
  for (std::thread& server : servers_)
    server.join();
  for (const int connection : connections_)
    ::close(connection);
  ::close(listener_);
  ::unlink(socketPath_.c_str());
  ::rmdir(folder_.c_str());
}

void PageChannel::acceptLoop() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return;  // shut down (or the listener failed: the page keeps its script messages)
    }
    std::lock_guard lock(connectionsMutex_);
    if (stopping_) {
      ::close(connection);
      return;
    }
    connections_.push_back(connection);
    servers_.emplace_back([this, connection] { serve(connection); });
  }
}

void PageChannel::serve(int connection) {
  if (!sameUser(connection)) {
    ::shutdown(connection, SHUT_RDWR);
    return;
  }
  const std::optional<PageFrame> hello = readPageFrame(connection);
  if (!hello || hello->id != 0 || !sameToken(hello->payload, token_)) {
    ::shutdown(connection, SHUT_RDWR);
    return;
  }
  clientAccepted_ = true;
  while (!stopping_) {
    std::optional<PageFrame> request = readPageFrame(connection);
    if (!request)
      break;
    if (!writePageFrame(connection, {request->id, answer_(request->payload)}))
      break;
  }
  ::shutdown(connection, SHUT_RDWR);
}

}  // namespace kestrova::shell
