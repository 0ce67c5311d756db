// Normalising amounts as users type them.
//
// Accepts Arabic-Indic digits (U+0660–U+0669, and the extended forms U+06F0–U+06F9), the chosen
// decimal separator ("." or ",") and the Arabic decimal separator U+066B as the decimal point,
// and the other of "." / ",", the Arabic thousands separator U+066C, space, no-break space and
// narrow no-break space as grouping marks. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

struct MoneyTextOptions {
  char decimalSeparator = '.';  // "." or ","
};

// Canonical text of a typed amount: an optional leading "+" or "-", the digits, and a point with
// the fraction digits when there are any ("-1234.50"). Grouped integer parts must be a first group
// of one to three digits followed by groups of exactly three. An empty integer part is allowed
// only before a fraction (a zero is supplied). Fails MoneyError invalid_amount on anything else,
// including text longer than 256 characters, "|" or "_", and a point with no fraction digits.
std::string normalizeMoneyText(std::string_view text, const MoneyTextOptions& options = {});

// normalizeMoneyText where any failure whatsoever becomes invalid_amount.
std::string normalizeMoneyInput(std::string_view text, const MoneyTextOptions& options = {});

}  // namespace kestrova::app
