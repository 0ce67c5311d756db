/*
 * Walks a JSON value recursively and appends its text to one string. write picks the form by type
 * and is a template so that both canonicalJson overloads share it; strings and member names go
 * through appendString, and numbers that are not exact integers through appendDouble. A refusal
 * throws from any depth, and the partial text is lost with the caller's local string.
 */
#include "base/canonical_json.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/js_number.h"
#include "base/utf16.h"

namespace kestrova {
namespace {

// 2^53 - 1: up to this size each integer has a double of its own.
constexpr double kMaxSafeInteger = 9007199254740991.0;

void appendHexEscape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

void appendString(std::string& out, std::string_view text) {
  // Checked before the loop, which copies bytes without looking at them and relies on complete
  // sequences. Lone surrogates are let through so that they can be escaped below.
  if (!isValidUtf8(text, /*allowLoneSurrogates=*/true)) {
    throw CanonicalJsonError("Canonical JSON refuses text that is not UTF-8");
  }
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          appendHexEscape(out, c);
        } else if (c == 0xED && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
          // A lone surrogate in its three-byte form: JSON.stringify escapes it.
          const unsigned unit = 0xD000 | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                                (static_cast<unsigned char>(text[i + 2]) & 0x3F);
          appendHexEscape(out, unit);
          // Skips the two continuation bytes; the loop's own step passes the first byte.
          i += 2;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void appendDouble(std::string& out, double value) {
  // JSON.stringify would write null here, which would make such a number equal to a real null.
  if (!std::isfinite(value))
    throw CanonicalJsonError("Canonical JSON refuses non-finite numbers");
  out += formatJsNumber(value);
}

template <typename J>
void write(std::string& out, const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer: {
      const auto integer = value.template get<int64_t>();
      // Compared as a double, which also avoids the overflow of negating the smallest int64_t.
      // 9007199254740993 converts to 9007199254740992, exceeds the limit and is printed as that
      // double.
      if (std::abs(static_cast<double>(integer)) <= kMaxSafeInteger) {
        out += std::to_string(integer);
      } else {
        appendDouble(out, static_cast<double>(integer));
      }
      return;
    }
    // Kept apart from the signed case because values above the int64_t maximum would not fit
    // there.
    case nlohmann::json::value_t::number_unsigned: {
      const auto integer = value.template get<uint64_t>();
      if (static_cast<double>(integer) <= kMaxSafeInteger) {
        out += std::to_string(integer);
      } else {
        appendDouble(out, static_cast<double>(integer));
      }
      return;
    }
    case nlohmann::json::value_t::number_float:
      appendDouble(out, value.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      appendString(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first)
          out.push_back(',');
        first = false;
        write(out, element);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      // Each member keeps its value beside its sort key, so writing needs no lookup by key
      // (a lookup is linear in an insertion-ordered object, which made large objects quadratic).
      struct Member {
        // UTF-16 order differs from byte order: U+1F600 starts with the unit D83D and sorts before
        // U+FF01, although its UTF-8 bytes sort after.
        std::u16string units;
        // key and value point into the object being written, so it must stay unchanged until the
        // members are out.
        const std::string* key;
        const J* value;
      };
      std::vector<Member> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        auto units = utf8ToUtf16(it.key());
        if (!units)
          throw CanonicalJsonError("Canonical JSON refuses text that is not UTF-8");
        members.push_back({std::move(*units), &it.key(), &it.value()});
      }
      std::sort(members.begin(), members.end(),
                [](const Member& a, const Member& b) { return a.units < b.units; });
      out.push_back('{');
      bool first = true;
      for (const Member& member : members) {
        if (!first)
          out.push_back(',');
        first = false;
        appendString(out, *member.key);
        out.push_back(':');
        write(out, *member.value);
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::binary:
      throw CanonicalJsonError("Canonical JSON refuses binary values");
  }
}

}  // namespace

std::string canonicalJson(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

std::string canonicalJson(const nlohmann::json& value) {
  std::string out;
  write(out, value);
  return out;
}

// Shares appendString with canonicalJson, so the escapes match and text that is not UTF-8 throws
// here too.
std::string jsonStringLiteral(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

}  // namespace kestrova
