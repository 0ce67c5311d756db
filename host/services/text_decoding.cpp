/*
 * Turns response bytes into UTF-8 text and words the reasons why UTF-8 or Base64 input was
 * refused. decodeResponseText looks for a byte-order mark first, then for the charset parameter,
 * and falls back to UTF-8. Other character sets go through iconv, whose output takes the same
 * replacement pass as plain UTF-8. The two error functions decode nothing; they scan the input and
 * report the first problem they meet.
 */
#include "host/services/text_decoding.h"

#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/trim.h"
#include "base/utf16.h"

namespace kestrova::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The charset parameter of a media type, lower-cased; empty when there is none.
std::string charsetOf(std::string_view contentType) {
  size_t start = contentType.find(';');
  while (start != std::string_view::npos) {
    const size_t end = contentType.find(';', start + 1);
    // For the last parameter `end` is npos, and substr cuts the huge length down to what is left.
    // text/html; Charset="UTF-8" gives utf-8, and the first charset parameter wins.
    const std::string_view parameter = trimAscii(contentType.substr(start + 1, end - start - 1));
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        asciiLower(trimAscii(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trimAscii(parameter.substr(equals + 1));
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return asciiLower(value);
    }
    start = end;
  }
  return "";
}

// Decodes with iconv, replacing what cannot be decoded; nullopt when iconv does not know the
// character set.
std::optional<std::string> decodeWithIconv(std::string_view bytes, const std::string& charset) {
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  // iconv_open reports failure as -1 cast to its handle type, not as null.
  if (converter == reinterpret_cast<iconv_t>(-1))
    return std::nullopt;
  std::string out;
  std::vector<char> buffer(64 * 1024);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    // Appended before the result is examined, because iconv may have converted characters before
    // it stopped. It also advances `in` and `inLeft`, so the next pass resumes where this one
    // ended.
    out.append(buffer.data(), buffer.size() - outLeft);
    if (result != static_cast<size_t>(-1))
      continue;
    // The output buffer was full. It has just been emptied, so the conversion simply goes on.
    if (errno == E2BIG)
      continue;
    out += kReplacement;
    // No more bytes will come to complete the sequence. Three bytes of UTF-16 can thus give one
    // character and one replacement.
    if (errno == EINVAL)
      break;  // the input ends inside a sequence
    ++in;     // EILSEQ: skip one byte and go on
    --inLeft;
  }
  iconv_close(converter);
  return utf8WithReplacement(out);
}

bool isBase64Symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  // Expects a character that isBase64Symbol accepts; anything else would come out as 63.
  return c == '+' ? 62 : 63;
}

}  // namespace

std::string utf8WithReplacement(std::string_view bytes) {
  return toValidUtf8(bytes);
}

// Positions count bytes, not characters: after a single two-byte letter, a bad byte is reported at
// index 2.
std::optional<std::string> utf8ErrorText(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Sequence sequence = utf8SequenceAt(bytes, pos);
    if (sequence.length == 0) {
      if (sequence.incomplete)
        return "incomplete utf-8 byte sequence from index " + std::to_string(pos);
      return "invalid utf-8 sequence of " + std::to_string(sequence.invalidLength) +
             " bytes from index " + std::to_string(pos);
    }
    pos += sequence.length;
  }
  return std::nullopt;
}

std::string decodeResponseText(std::string_view body, std::string_view contentType) {
  // The mark is cut off so that it does not show up in the text. On a shorter body substr just
  // returns fewer bytes, and the comparison fails.
  if (body.substr(0, 3) == "\xEF\xBB\xBF")
    return utf8WithReplacement(body.substr(3));
  // The mark settles the encoding, so there is no second guess: if iconv lacks the converter, the
  // text is empty.
  if (body.substr(0, 2) == "\xFF\xFE")
    return decodeWithIconv(body.substr(2), "UTF-16LE").value_or("");
  if (body.substr(0, 2) == "\xFE\xFF")
    return decodeWithIconv(body.substr(2), "UTF-16BE").value_or("");
  std::string charset = charsetOf(contentType);
  // Only plain names reach iconv (no "//" conversion flags from the server).
  for (const char c : charset) {
    // Capitals need no test, as charsetOf has lower-cased the name. An empty name passes the loop
    // and is taken as UTF-8 below.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '.' || c == ':';
    if (!plain)
      return utf8WithReplacement(body);
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8")
    return utf8WithReplacement(body);
  // As browsers do, the Latin-1 and ASCII names mean windows-1252.
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "l1" || charset == "ascii" ||
      charset == "us-ascii" || charset == "iso_8859-1" || charset == "cp1252") {
    charset = "windows-1252";
  }
  if (charset == "utf-16" || charset == "unicode")
    charset = "utf-16le";  // without a byte-order mark, as browsers read it
  if (auto decoded = decodeWithIconv(body, charset))
    return *decoded;
  return utf8WithReplacement(body);  // an unknown name: UTF-8
}

std::string base64ErrorText(std::string_view text) {
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    if (!isBase64Symbol(c)) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
             std::to_string(i) + ".";
    }
    if (padding > 0)
      return "Invalid padding";  // a symbol after "="
  }
  // Checked after the scan, so a wrong symbol is reported before a wrong length.
  if (text.size() % 4 != 0)
    return "Invalid input length";
  if (padding > 2)
    return "Invalid padding";
  if (padding > 0) {
    // The last symbol must not carry bits beyond the decoded bytes.
    const size_t last = text.size() - padding - 1;
    // One "=" leaves 2 spare bits in the last symbol, two leave 4. In "QUJ=" the J has the value
    // 9, and 9 & 3 is 1, so the answer is "Invalid last symbol 74, offset 2."
    const int unused = padding == 1 ? 0x03 : 0x0F;
    if ((base64Value(text[last]) & unused) != 0) {
      return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
             ", offset " + std::to_string(last) + ".";
    }
  }
  return "Invalid Base64 text";
}

}  // namespace kestrova::host
