/*
 * Moves length-prefixed frames over a stream socket. The blocking pair loops over partial
 * transfers until a whole frame has gone out or come in, while PageFrameBuffer cuts the same
 * layout out of bytes gathered in whatever pieces they arrived. Both readers check the announced
 * length before they take the payload. When a blocking call fails midway, part of a frame has
 * already passed, so the descriptor no longer stands at a frame boundary.
 */
#include "shell/desktop/page_frames.h"

#include <sys/socket.h>
#include <sys/uio.h>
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
  // The cast keeps a byte of 0x80 or more from being sign-extended over the higher bits. Bytes 00
  // 00 01 02 give 258.
  for (int i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

// Writes every byte of the pieces, in one system call where the socket takes them all: a frame
// sent in two writes wakes its reader twice.
bool writeAll(int fd, iovec* pieces, size_t count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    // MSG_NOSIGNAL: a peer that went away is a failed write, not a SIGPIPE.
    ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    // Skips the pieces that went out whole, then moves the start of the partly sent one. With
    // pieces of 8 and 100 bytes and 50 written, the header is dropped and the payload resumes at
    // byte 42 with 58 to go. An empty payload is skipped here too, since 0 >= 0.
    while (count > 0 && static_cast<size_t>(written) >= pieces->iov_len) {
      written -= static_cast<ssize_t>(pieces->iov_len);
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
      pieces->iov_len -= static_cast<size_t>(written);
    }
  }
  return true;
}

bool readAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR)
      continue;
    // Zero is the peer's orderly close; before size bytes have come it counts as a failure, like
    // an error.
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
  iovec pieces[2] = {{header, sizeof header},
                     {const_cast<char*>(frame.payload.data()), frame.payload.size()}};
  return writeAll(fd, pieces, 2);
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
  // Tested before waiting for the payload, or an oversized frame would be gathered first. The
  // bytes stay, so later calls report overLimit again.
  if (size > kPageFrameLimit) {
    overLimit = true;
    return std::nullopt;
  }
  if (bytes_.size() < 8 + static_cast<size_t>(size))
    return std::nullopt;
  PageFrame frame{getUint32(bytes_.data() + 4), bytes_.substr(8, size)};
  // Removes this frame only. One append may bring several, so a caller drains them by calling
  // until nullopt.
  bytes_.erase(0, 8 + static_cast<size_t>(size));
  return frame;
}

}  // namespace kestrova::shell
