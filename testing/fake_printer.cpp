#include "testing/fake_printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace kestrova::testing {
namespace {

constexpr std::string_view kModelQueryLine = "~!T";
constexpr std::string_view kLanguageSwitch("\x1f\x1b\x1f\x02\x20\x30\x0d\x0a", 8);

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  return peer;
}

bool readable(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, milliseconds) > 0;
}

void resetConnection(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0)
      return;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// "BITMAP x,y,width,height,mode," : the header's length and the data's, or nullopt while the
// header is incomplete.
struct BitmapHeader {
  size_t headerLength = 0;
  uint32_t bytesPerRow = 0;
  uint32_t rows = 0;
};

std::optional<BitmapHeader> bitmapHeader(std::string_view stream) {
  size_t at = 0;
  std::vector<uint32_t> numbers;
  size_t position = std::string_view("BITMAP ").size();
  for (int field = 0; field < 5; ++field) {
    const size_t comma = stream.find(',', position);
    if (comma == std::string_view::npos)
      return std::nullopt;
    numbers.push_back(
        static_cast<uint32_t>(std::stoul(std::string(stream.substr(position, comma - position)))));
    position = comma + 1;
    at = position;
  }
  return BitmapHeader{at, numbers[2], numbers[3]};
}

// One token of a label printer's stream: a line (without CR LF), a bitmap block, or the language
// switch. Returns false while the token at `offset` is incomplete.
struct TsplToken {
  enum Kind { Line, Bitmap, Switch } kind = Line;
  std::string line;  // the line, or the bitmap's header without its last comma
  std::string data;  // bitmap bytes
  uint32_t bytesPerRow = 0;
  uint32_t rows = 0;
};

bool nextToken(const std::string& stream, size_t& offset, TsplToken& token) {
  const std::string_view rest = std::string_view(stream).substr(offset);
  if (rest.empty())
    return false;
  if (rest.front() == '\x1f') {
    if (rest.size() < kLanguageSwitch.size())
      return false;
    if (rest.substr(0, kLanguageSwitch.size()) != kLanguageSwitch)
      throw std::runtime_error("unknown control bytes in the label stream");
    token = {TsplToken::Switch, "", "", 0, 0};
    offset += kLanguageSwitch.size();
    return true;
  }
  if (rest.starts_with("BITMAP ")) {
    const auto header = bitmapHeader(rest);
    if (!header)
      return false;
    const size_t dataBytes = size_t{header->bytesPerRow} * header->rows;
    if (rest.size() < header->headerLength + dataBytes)
      return false;
    token.kind = TsplToken::Bitmap;
    token.line = std::string(rest.substr(0, header->headerLength - 1));
    token.data = std::string(rest.substr(header->headerLength, dataBytes));
    token.bytesPerRow = header->bytesPerRow;
    token.rows = header->rows;
    offset += header->headerLength + dataBytes;
    return true;
  }
  const size_t end = rest.find("\r\n");
  if (end == std::string_view::npos)
    return false;
  token = {TsplToken::Line, std::string(rest.substr(0, end)), "", 0, 0};
  offset += end + 2;
  return true;
}

}  // namespace

FakePrinter::FakePrinter(Behaviour behaviour, uint32_t address, uint16_t port)
    : behaviour_(std::move(behaviour)), address_(address) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (behaviour_.fault == Fault::StopReading) {
    // A small receive buffer, so that a printer that stops reading blocks the sender soon.
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  const sockaddr_in local = socketAddress(address, port);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("bind: " + reason);
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  if (behaviour_.fault == Fault::SilentConnect) {
    // An accept queue of one, filled by a connection of our own: later SYNs go unanswered.
    ::listen(listener_, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in self = socketAddress(address, port_);
    ::connect(filler_, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    return;
  }
  ::listen(listener_, 16);
  server_ = std::thread([this] { serve(); });
}

FakePrinter::~FakePrinter() {
  stopping_ = true;
  if (server_.joinable())
    server_.join();
  if (filler_ >= 0)
    ::close(filler_);
  ::close(listener_);
}

std::vector<std::string> FakePrinter::connections() const {
  std::lock_guard<std::mutex> lock(lock_);
  return connections_;
}

std::string FakePrinter::received() const {
  std::string all;
  for (const auto& connection : connections())
    all += connection;
  return all;
}

bool FakePrinter::waitForConnections(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(lock_);
  return ended_.wait_for(lock, timeout, [&] { return endedConnections_ >= n; });
}

void FakePrinter::serve() {
  while (!stopping_) {
    if (!readable(listener_, 20))
      continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    {
      std::lock_guard<std::mutex> lock(lock_);
      connections_.emplace_back();
    }
    handle(fd);
    std::lock_guard<std::mutex> lock(lock_);
    ++endedConnections_;
    ended_.notify_all();
  }
}

void FakePrinter::handle(int fd) {
  if (restartsLeft_ > 0) {
    --restartsLeft_;  // still restarting after the language switch
    ::close(fd);
    return;
  }
  std::string stream;
  size_t parsed = 0;
  char buffer[65536];
  while (!stopping_) {
    const bool limited =
        behaviour_.fault == Fault::StopReading || behaviour_.fault == Fault::DropAfter;
    if (limited && stream.size() >= behaviour_.faultAfter) {
      if (behaviour_.fault == Fault::DropAfter) {
        resetConnection(fd);
        return;
      }
      while (!stopping_)
        readable(-1, 20);  // a printer that hung: connected, reading nothing
      break;
    }
    if (!readable(fd, 20))
      continue;
    size_t want = sizeof buffer;
    if (limited)
      want = std::min(want, behaviour_.faultAfter - stream.size());
    const ssize_t got = ::recv(fd, buffer, want, 0);
    if (got <= 0)
      break;  // the host closed its side (or reset)
    stream.append(buffer, static_cast<size_t>(got));
    {
      std::lock_guard<std::mutex> lock(lock_);
      connections_.back().append(buffer, static_cast<size_t>(got));
    }
    if (behaviour_.language != Language::Receipt && !answerLabelStream(fd, stream, parsed))
      return;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

bool FakePrinter::answerLabelStream(int fd, const std::string& stream, size_t& offset) {
  TsplToken token;
  while (nextToken(stream, offset, token)) {
    if (token.kind == TsplToken::Switch) {
      switched_ = true;
      behaviour_.language = Language::Label;
      restartsLeft_ = behaviour_.restartConnections;
      ::close(fd);
      return false;
    }
    if (token.kind != TsplToken::Line || token.line != kModelQueryLine)
      continue;
    switch (behaviour_.fault) {
      case Fault::ResetOnQuery:
        resetConnection(fd);
        return false;
      case Fault::CloseOnQuery:
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        return false;
      case Fault::SilentReply:
        if (answered_ >= behaviour_.answeredQueries)
          continue;
        break;
      default:
        break;
    }
    if (behaviour_.language == Language::Label) {
      ++answered_;
      sendAll(fd, behaviour_.modelReply);
    }
  }
  return true;
}

std::vector<DecodedReceipt> decodeEscPos(const std::string& bytes) {
  std::vector<DecodedReceipt> receipts;
  DecodedReceipt current;
  bool open = false;
  auto need = [&](size_t at, size_t count) {
    if (at + count > bytes.size())
      throw std::runtime_error("ESC/POS command cut short at byte " + std::to_string(at));
  };
  auto byteAt = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  size_t at = 0;
  while (at < bytes.size()) {
    open = true;
    const uint8_t c = byteAt(at);
    if (c == 0x1B) {
      need(at, 2);
      const uint8_t command = byteAt(at + 1);
      if (command == '@') {
        current.initialised = true;
        at += 2;
      } else if (command == 'a') {
        need(at, 3);
        current.alignment = byteAt(at + 2);
        at += 3;
      } else if (command == 'd') {
        need(at, 3);
        current.feedLines += byteAt(at + 2);
        at += 3;
      } else {
        throw std::runtime_error("unknown ESC command");
      }
    } else if (c == 0x1D) {
      need(at, 3);
      const uint8_t command = byteAt(at + 1);
      if (command == 'v' && byteAt(at + 2) == '0') {
        need(at, 8);
        const uint32_t width = byteAt(at + 4) | (uint32_t{byteAt(at + 5)} << 8);
        const uint32_t rows = byteAt(at + 6) | (uint32_t{byteAt(at + 7)} << 8);
        if (byteAt(at + 3) != 0)
          throw std::runtime_error("raster mode other than normal");
        need(at + 8, size_t{width} * rows);
        if (current.bytesPerRow != 0 && current.bytesPerRow != width)
          throw std::runtime_error("bands of different widths in one receipt");
        current.bytesPerRow = width;
        current.bandRows.push_back(rows);
        current.image.appendRows(bytes.substr(at + 8, size_t{width} * rows), width, rows, true);
        at += 8 + size_t{width} * rows;
      } else if (command == 'V') {
        current.cut = byteAt(at + 2);
        receipts.push_back(std::move(current));
        current = DecodedReceipt{};
        open = false;
        at += 3;
      } else {
        throw std::runtime_error("unknown GS command");
      }
    } else if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      current.text.push_back(static_cast<char>(c));
      ++at;
    } else {
      throw std::runtime_error("unexpected byte in the ESC/POS stream");
    }
  }
  if (open)
    receipts.push_back(std::move(current));  // a receipt without its cut
  return receipts;
}

std::vector<DecodedLabel> decodeTspl(const std::string& bytes) {
  std::vector<DecodedLabel> labels;
  DecodedLabel current;
  bool afterBitmap = false;
  size_t offset = 0;
  TsplToken token;
  while (nextToken(bytes, offset, token)) {
    if (token.kind == TsplToken::Switch ||
        (token.kind == TsplToken::Line && token.line == kModelQueryLine)) {
      continue;
    }
    if (token.kind == TsplToken::Bitmap) {
      current.bitmapHeader = token.line;
      current.bytesPerRow = token.bytesPerRow;
      current.image.appendRows(token.data, token.bytesPerRow, token.rows, false);
      afterBitmap = true;
      continue;
    }
    (afterBitmap ? current.after : current.commands).push_back(token.line);
    if (token.line.starts_with("PRINT")) {
      labels.push_back(std::move(current));
      current = DecodedLabel{};
      afterBitmap = false;
    }
  }
  if (offset != bytes.size())
    throw std::runtime_error("TSPL stream cut short");
  return labels;
}

}  // namespace kestrova::testing
