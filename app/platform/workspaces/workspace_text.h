// Small text helpers of the workspace code.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

// The text without leading and trailing white space (space, tab, line breaks, form feed,
// vertical tab).
inline std::string trimText(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// ASCII upper case (codes and country names are ASCII).
inline std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace kestrova::app
