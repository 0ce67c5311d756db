// Text as the user meant it: leading and trailing ASCII white space removed (space, tab, line
// breaks, form feed, vertical tab), and codes upper-cased (ASCII letters only). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

inline std::string trimmedText(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos)
    return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

inline std::string upperAsciiText(std::string text) {
  for (char& letter : text) {
    if (letter >= 'a' && letter <= 'z')
      letter = static_cast<char>(letter - 'a' + 'A');
  }
  return text;
}

}  // namespace kestrova::app
