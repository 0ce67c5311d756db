// Business dates: the text "YYYY-MM-DD" naming a real day of the (proleptic) Gregorian calendar.
//
// The one parser of business dates in the core: every date a user or a peer hands in goes through
// it, so a text such as "2024-1--15" can never be stored as a date and sort among real ones.
// Pure and thread-safe; nothing here throws.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

struct BusinessDate {
  int year = 0;   // 0 to 9999
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to the length of the month

  auto operator<=>(const BusinessDate&) const = default;
};

// Why a text is not a business date.
enum class BusinessDateFault {
  None,             // it is one
  NotShaped,        // not exactly four digits, "-", two digits, "-", two digits
  NotACalendarDay,  // shaped, but no such day (month 13, 30 February, 29 February 2023)
};

BusinessDateFault businessDateFault(std::string_view text);

// The date the text names, or nothing when businessDateFault is not None.
std::optional<BusinessDate> parseBusinessDate(std::string_view text);

// "YYYY-MM-DD".
std::string formatBusinessDate(const BusinessDate& date);

}  // namespace kestrova::app
