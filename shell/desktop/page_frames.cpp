#include "shell/desktop/page_frames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova::shell {
namespace {

void putUint32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

uint32_t getUint32(const char* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that went away is a failed write, not a SIGPIPE.
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool readAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool writePageFrame(int fd, const PageFrame& frame) {
  if (frame.payload.size() > kPageFrameLimit)
    return false;
  char header[8];
  putUint32(header, static_cast<uint32_t>(frame.payload.size()));
  putUint32(header + 4, frame.id);
  return writeAll(fd, header, sizeof header) &&
         writeAll(fd, frame.payload.data(), frame.payload.size());
}

std::optional<PageFrame> readPageFrame(int fd) {
  char header[8];
  if (!readAll(fd, header, sizeof header))
    return std::nullopt;
  const uint32_t size = getUint32(header);
  if (size > kPageFrameLimit)
    return std::nullopt;
  PageFrame frame{getUint32(header + 4), std::string(size, '\0')};
  if (!readAll(fd, frame.payload.data(), size))
    return std::nullopt;
  return frame;
}

std::optional<PageFrame> PageFrameBuffer::next(bool& overLimit) {
  overLimit = false;
  if (bytes_.size() < 8)
    return std::nullopt;
  const uint32_t size = getUint32(bytes_.data());
  if (size > kPageFrameLimit) {
    overLimit = true;
    return std::nullopt;
  }
  if (bytes_.size() < 8 + static_cast<size_t>(size))
    return std::nullopt;
  PageFrame frame{getUint32(bytes_.data() + 4), bytes_.substr(8, size)};
  bytes_.erase(0, 8 + static_cast<size_t>(size));
  return frame;
}

}  // namespace kestrova::shell
