/*
 * Folds case one byte at a time, with a single helper behind both functions so that they agree.
 */
#include "base/ascii.h"

#include <algorithm>

namespace kestrova {
namespace {

// std::tolower would depend on the locale and is undefined for negative char values.
char lowerAsciiChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), lowerAsciiChar);
  return result;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAsciiChar(x) == lowerAsciiChar(y);
         });
}

}  // namespace kestrova
