/*
 * Fills strings from getrandom and formats them as hexadecimal or UUID text. Both formatters draw
 * through randomBytes, so its exception reaches their callers.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "base/sha256.h"

namespace kestrova {

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    // getrandom may deliver fewer bytes than asked, so each round continues behind what is already
    // filled.
    const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw std::runtime_error("random source unavailable");
    }
    filled += static_cast<size_t>(got);
  }
  return out;
}

std::string randomHex(size_t count) {
  return hexEncode(randomBytes(count));
}

std::string randomUuidV4() {
  std::string bytes = randomBytes(16);
  // Byte 6 keeps its low four bits under version 4, byte 8 its low six under the variant bits 10:
  // 0xFF becomes 0x4F and 0xBF.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = hexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

bool isUuidText(std::string_view text) {
  if (text.size() != 36)
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the hyphen places and the digits are checked; any version or variant passes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-')
        return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrova
