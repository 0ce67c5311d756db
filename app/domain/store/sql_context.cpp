/*
 * Escapes LIKE wildcards one character at a time, so "a_b" becomes "a\_b".
 */
#include "app/domain/store/sql_context.h"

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

}  // namespace kestrova::app
