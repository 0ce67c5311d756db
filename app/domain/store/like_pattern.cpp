/*
 * Turns user text into LIKE patterns that match it literally: "5%_a" is escaped to "5\%\_a", then
 * wrapped as "%5\%\_a%".
 */
#include "app/domain/store/like_pattern.h"

namespace kestrova::app {

std::string escapeLikePattern(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_')
      escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::string likeContainsPattern(const std::string& text) {
  std::string pattern(1, '%');
  pattern.append(escapeLikePattern(text));
  pattern.push_back('%');
  return pattern;
}

}  // namespace kestrova::app
