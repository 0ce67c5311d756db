/*
 * Lets std::to_chars choose the digits, then splits its scientific text into sign, digits and
 * exponent and lays them out again by JavaScript's rules. Only the notation and the place of the
 * decimal point are decided here; no digit is recomputed.
 */
#include "base/js_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kestrova {

std::string formatJsNumber(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0)
    return "0";  // both +0 and -0

  // Shortest round-trip digits in scientific form: "-d.ddde±xx".
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc())
    return "NaN";  // cannot happen for a finite double
  std::string_view text(buffer, static_cast<size_t>(end - buffer));

  std::string result;
  if (text.front() == '-') {
    result.push_back('-');
    text.remove_prefix(1);
  }
  const size_t ePosition = text.find('e');
  std::string digits;
  for (char c : text.substr(0, ePosition)) {
    if (c != '.')
      digits.push_back(c);
  }
  // atoi accepts the sign and the leading zero: "+03" gives 3.
  const int exponent = std::atoi(std::string(text.substr(ePosition + 1)).c_str());
  // In ECMAScript terms: value = 0.digits × 10^n, with k digits.
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;

  // 1500 arrives as "1.5e+03": digits "15", k = 2, n = 4, so two zeros are appended.
  if (k <= n && n <= 21) {
    result += digits;
    result.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    result += digits.substr(0, static_cast<size_t>(n));
    result.push_back('.');
    result += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.00015 has digits "15" and n = -3, so three zeros follow "0.".
    result += "0.";
    result.append(static_cast<size_t>(-n), '0');
    result += digits;
  } else {
    // 1.5e-7 has n = -6 and prints the exponent n - 1 = -7; 1e21 has n = 22 and one digit, hence
    // no point: "1e+21".
    result.push_back(digits[0]);
    if (k > 1) {
      result.push_back('.');
      result += digits.substr(1);
    }
    result.push_back('e');
    result.push_back(n - 1 >= 0 ? '+' : '-');
    result += std::to_string(std::abs(n - 1));
  }
  return result;
}

}  // namespace kestrova
