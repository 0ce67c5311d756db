/*
 * Converts between groups of three bytes and groups of four characters, using an alphabet and a
 * reverse table built from it at compile time. The decoder accepts a single spelling for each byte
 * string, so encoding a decoded text gives that text back.
 */
#include "base/base64.h"

#include <array>

namespace kestrova {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries left at -1 mark bytes outside the alphabet. '=' is one of them, so the decoder handles
// it before the lookup.
constexpr std::array<int, 256> makeReverse() {
  std::array<int, 256> table{};
  for (auto& entry : table)
    entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kReverse = makeReverse();

}  // namespace

// Both directions write into a buffer sized up front: large payloads (downloads, attachments)
// stay fast even in unoptimised builds.
std::string base64Encode(std::string_view bytes) {
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* write = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    write[0] = kAlphabet[(n >> 18) & 63];
    write[1] = kAlphabet[(n >> 12) & 63];
    write[2] = kAlphabet[(n >> 6) & 63];
    write[3] = kAlphabet[n & 63];
    write += 4;
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = in[i] << 16;
    if (rest == 2)
      n |= in[i + 1] << 8;
    write[0] = kAlphabet[(n >> 18) & 63];
    write[1] = kAlphabet[(n >> 12) & 63];
    // The single byte "M" becomes "TQ==", and two bytes fill three characters and one '='.
    write[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    write[3] = '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  // Upper bound; the resize at the end drops the one or two bytes that padding stands for.
  std::string out(text.size() / 4 * 3, '\0');
  char* write = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const unsigned char c = in[i + j];
      if (c == '=') {
        if (!last || j < 2)
          return std::nullopt;
        values[j] = 0;
        ++padding;
      } else {
        if (padding > 0)
          return std::nullopt;  // data after padding
        values[j] = kReverse[c];
        if (values[j] < 0)
          return std::nullopt;
      }
    }
    const unsigned n = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    // With two '=' the second character carries only two data bits. "TQ==" passes because Q is 16,
    // but "TR==" is refused because R is 17 and sets an unused bit.
    if (padding == 2 && (values[1] & 0x0F) != 0)
      return std::nullopt;
    // With one '=' the third character carries four data bits, so its low two must be zero.
    if (padding == 1 && (values[2] & 0x03) != 0)
      return std::nullopt;
    *write++ = static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2)
      *write++ = static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1)
      *write++ = static_cast<char>(n & 0xFF);
  }
  out.resize(static_cast<size_t>(write - out.data()));
  return out;
}

}  // namespace kestrova
