/*
 * Turns fixed-width date text into a checked year, month and day and back. Both public readers run
 * the same parse and each hands out one half of its result, so a date is present exactly when the
 * fault is None. Parsing checks the shape first and the calendar second.
 */
#include "app/domain/calendar/business_date.h"

#include <cstdio>

namespace kestrova::app {
namespace {

// The value of text[from, from + count) when every character there is an ASCII digit.
std::optional<int> digits(std::string_view text, size_t from, size_t count) {
  int value = 0;
  for (size_t index = from; index < from + count; ++index) {
    // Tested by hand so that signs and spaces are refused too: the "-1" in "2024-1--15" fails
    // here.
    const char c = text[index];
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isLeapYear(int year) {
  // 2000 and 2024 are leap years, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

struct Parsed {
  std::optional<BusinessDate> date;
  BusinessDateFault fault = BusinessDateFault::None;
};

Parsed parse(std::string_view text) {
  // The length test comes first; it keeps the fixed positions read here and by digits inside the
  // text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return {std::nullopt, BusinessDateFault::NotShaped};
  const std::optional<int> year = digits(text, 0, 4);
  const std::optional<int> month = digits(text, 5, 2);
  const std::optional<int> day = digits(text, 8, 2);
  if (!year || !month || !day)
    return {std::nullopt, BusinessDateFault::NotShaped};
  // The month must be checked before daysInMonth, which uses month - 1 as an array index.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month))
    return {std::nullopt, BusinessDateFault::NotACalendarDay};
  return {BusinessDate{*year, *month, *day}, BusinessDateFault::None};
}

}  // namespace

BusinessDateFault businessDateFault(std::string_view text) {
  return parse(text).fault;
}

std::optional<BusinessDate> parseBusinessDate(std::string_view text) {
  return parse(text).date;
}

std::string formatBusinessDate(const BusinessDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

}  // namespace kestrova::app
