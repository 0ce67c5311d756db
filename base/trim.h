// Trimming ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return) from
// both ends of a text; other characters, non-ASCII spaces included, are kept. Thread-safe.
#pragma once

#include <string_view>

namespace kestrova {

constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A view into text without its leading and trailing ASCII white space.
constexpr std::string_view trimAscii(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace kestrova
