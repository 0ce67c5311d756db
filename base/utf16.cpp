/*
 * Walks UTF-8 text by code points to check, measure, convert, cut and repair it. Two decoders do
 * the reading. decodeOne takes lone surrogates when told to and serves validation, counting,
 * conversion and cutting; utf8SequenceAt is strict, tells how many bytes an error covers, and
 * serves the valid-prefix search and the repair. So a lone surrogate survives conversion to
 * UTF-16, yet toValidUtf8 replaces it. The loops advance by the length the decoder reports, and a
 * length of 0 marks invalid bytes.
 */
#include "base/utf16.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrova {
namespace {

// Decodes one code point at text[pos]; returns the number of bytes used, 0 when invalid.
// Surrogate code points (only in their three-byte form) are returned when allowed.
size_t decodeOne(std::string_view text, size_t pos, char32_t& codePoint, bool allowSurrogates) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads length - 1 bytes after the lead.
  if (pos + length > text.size())
    return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80)
      return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // Indexed by length: the smallest value that needs that many bytes. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF)
    return 0;
  if (value >= 0xD800 && value <= 0xDFFF && !allowSurrogates)
    return 0;
  codePoint = value;
  return length;
}

// Surrogates are not refused: U+D800 takes the three-byte branch and becomes ED A0 80, which
// decodeOne accepts when allowed.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool isValidUtf8(std::string_view text, bool allowLoneSurrogates) {
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const size_t used = decodeOne(text, pos, cp, allowLoneSurrogates);
    if (used == 0)
      return false;
    pos += used;
  }
  return true;
}

std::optional<size_t> utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const size_t used = decodeOne(text, pos, cp, true);
    if (used == 0)
      return std::nullopt;
    units += cp >= 0x10000 ? 2 : 1;
    pos += used;
  }
  return units;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const size_t used = decodeOne(text, pos, cp, true);
    if (used == 0)
      return std::nullopt;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: its upper bits 0x3D give D83D, its lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    pos += used;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // Only a high unit directly followed by a low one is a pair; D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, unit);  // a lone surrogate keeps its three-byte form
    }
  }
  return out;
}

std::string utf16Prefix(std::string_view text, size_t maxUnits) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const size_t used = decodeOne(text, pos, cp, true);
    if (used == 0)
      break;
    const size_t width = cp >= 0x10000 ? 2 : 1;
    // With maxUnits 2, "a" followed by U+1F600 stops here, as 1 + 2 > 2, and only "a" is returned.
    if (units + width > maxUnits)
      break;
    units += width;
    pos += used;
  }
  return std::string(text.substr(0, pos));
}

Utf8Sequence utf8SequenceAt(std::string_view bytes, size_t pos) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(pos);
  if (lead < 0x80)
    return Utf8Sequence{1, 0, false};
  size_t expected = 0;
  // Bounds of the second byte alone; narrowing them rejects bad values without computing the code
  // point. C0 and C1 could only start overlong forms, so they fall to the last branch.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0)
      low = 0xA0;  // overlong below U+0800
    if (lead == 0xED)
      high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0)
      low = 0x90;  // overlong below U+10000
    if (lead == 0xF4)
      high = 0x8F;  // above U+10FFFF
  } else {
    return Utf8Sequence{0, 1, false};
  }
  // i counts the bytes that fitted so far: E2 82 41 gives invalidLength 2 and leaves 41 to be read
  // next, while E2 82 at the end gives 2 with incomplete set.
  for (size_t i = 1; i < expected; ++i) {
    if (pos + i >= bytes.size())
      return Utf8Sequence{0, i, true};
    const unsigned char next = at(pos + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      return Utf8Sequence{0, i, false};
    }
  }
  return Utf8Sequence{expected, 0, false};
}

size_t validUtf8PrefixLength(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Plain ASCII is the common case (codes, numbers, English names): eight bytes at a time.
    uint64_t word = 0;
    while (pos + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      // The mask holds the top bit of each of the eight bytes, so one non-ASCII byte ends the fast
      // loop and the code below steps up to it singly.
      if ((word & 0x8080808080808080ULL) != 0)
        break;
      pos += sizeof word;
    }
    if (pos == bytes.size())
      break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t length = utf8SequenceAt(bytes, pos).length;
    if (length == 0)
      break;
    pos += length;
  }
  return pos;
}

std::string toValidUtf8(std::string_view bytes) {
  size_t pos = validUtf8PrefixLength(bytes);
  if (pos == bytes.size())
    return std::string(bytes);
  std::string out(bytes.substr(0, pos));
  while (pos < bytes.size()) {
    const Utf8Sequence sequence = utf8SequenceAt(bytes, pos);
    if (sequence.length > 0) {
      out.append(bytes.substr(pos, sequence.length));
      pos += sequence.length;
    } else {
      out += "\xEF\xBF\xBD";
      // invalidLength is at least 1 here, so the loop moves on. ED A0 80 fails at its second byte
      // and gives three replacements, one per byte.
      pos += sequence.invalidLength;
    }
  }
  return out;
}

// This order can differ from byte order: U+1F600 starts with unit D83D and sorts before U+FF5E,
// though its first byte F0 is greater than EF.
int compareUtf16(std::string_view left, std::string_view right) {
  const auto a = utf8ToUtf16(left);
  const auto b = utf8ToUtf16(right);
  if (!a || !b)
    return left.compare(right);
  return a->compare(*b);
}

}  // namespace kestrova
