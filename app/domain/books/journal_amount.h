// How a plain-text journal writes an amount: a sign, a commodity before or after the number
// ("USD -12.50", "-12,50 €", "$-5"), and the number with its digit group and decimal marks.
// Pure and thread-safe; every refusal is a JournalFormatError naming the file's line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/books/journal_format_error.h"

namespace kestrova::app {

// The largest storage units an amount may have (2^53 - 1, exact as a JavaScript number).
inline constexpr int64_t kJournalMaxUnits = 9007199254740991;

struct JournalWrittenAmount {
  std::string commodity;    // as written, quotes included
  std::string_view number;  // into the text given to splitJournalAmount
  bool negative = false;
};

// Sign, commodity and number of an amount's text; refused when anything else is left.
JournalWrittenAmount splitJournalAmount(const std::string& file, int line, std::string_view text);

// The currency a commodity names: a three-letter code (upper-cased), or a symbol that names
// exactly one currency ("€" EUR, "£" GBP, "ر.س" SAR, ...); "" for none. A symbol of several
// currencies ("$", "¥", "kr") or anything else is refused.
std::string journalCommodityCurrency(const std::string& file, int line, std::string_view written);

// The decimal mark a commodity directive's sample shows: there a lone mark is the decimal mark.
std::optional<char> journalSampleDecimalMark(std::string_view number);

// A number's storage units (four decimals). The decimal mark is the one given, else the last of
// "." and "," when both appear, else the other one when a mark repeats, else the lone mark,
// except that a lone mark followed by exactly three digits ("1,000") is refused as ambiguous.
// Digit groups must be regular (three digits, or two between as in "9,99,99,999"); more than
// four decimals or more than twelve whole digits are refused.
int64_t journalNumberUnits(const std::string& file, int line, std::string_view number,
                           std::optional<char> decimalMark);

}  // namespace kestrova::app
