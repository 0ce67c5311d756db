// The frames of the page's channel (page_channel.h), both ways: a 4-byte big-endian length, a
// 4-byte big-endian request id, then that many bytes of UTF-8 text. Plain POSIX, so that the web
// process's extension compiles it too. Functions are thread-safe on distinct descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::shell {

// No frame may carry more (a larger length closes the connection).
constexpr uint32_t kPageFrameLimit = 64u << 20;

struct PageFrame {
  uint32_t id = 0;
  std::string payload;
};

// Writes the whole frame, retrying on EINTR; false when the connection failed.
bool writePageFrame(int fd, const PageFrame& frame);
// Reads one whole frame (blocking); nullopt when the connection closed, failed or sent a frame
// over the limit.
std::optional<PageFrame> readPageFrame(int fd);

// Collects bytes read as they come (a non-blocking reader) and hands out whole frames.
class PageFrameBuffer {
 public:
  void append(const char* data, size_t size) { bytes_.append(data, size); }
  // The next whole frame, if one has arrived. Sets overLimit (and returns nullopt) when the next
  // frame announces more than the limit.
  std::optional<PageFrame> next(bool& overLimit);

 private:
  std::string bytes_;
};

}  // namespace kestrova::shell
