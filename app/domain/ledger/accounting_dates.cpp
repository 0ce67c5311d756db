/*
 * Parses business-date text into calendar days, so the month and year arithmetic and the period
 * checks work on numbers. Everything but the posting-date cut goes through one parse-or-throw
 * helper, so malformed text ends in PostingError before any calculation. The closing-period check
 * reuses the next-day step to test that periods adjoin.
 */
#include "app/domain/ledger/accounting_dates.h"

#include "app/domain/calendar/business_date.h"
#include "app/domain/ledger/ledger_errors.h"

namespace kestrova::app {
namespace {

BusinessDate checkedDate(std::string_view text) {
  const std::optional<BusinessDate> date = parseBusinessDate(text);
  if (!date)
    throw PostingError("Invalid business date", "invalid_business_date");
  return *date;
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

}  // namespace

void assertBusinessDate(std::string_view text) {
  checkedDate(text);
}

// 2023-12-31 becomes day 32, then month 13, then 2024-01-01; 2024-02-28 stays in February because
// of the leap day. The day after 9999-12-31 is refused.
std::string nextBusinessDate(std::string_view date) {
  BusinessDate next = checkedDate(date);
  if (++next.day > daysInMonth(next.year, next.month)) {
    next.day = 1;
    if (++next.month > 12) {
      next.month = 1;
      ++next.year;
    }
  }
  if (next.year > 9999)
    throw PostingError("Invalid business date", "invalid_business_date");
  return formatBusinessDate(next);
}

// A period of one day passes, since only an end before the start is refused.
void assertClosingPeriod(const ClosingPeriod& period) {
  const BusinessDate start = checkedDate(period.startDate);
  const BusinessDate end = checkedDate(period.endDate);
  if (end < start)
    throw PostingError("Closing period ends before it starts", "closing_period_reversed");
  if (period.predecessorEndDate && nextBusinessDate(*period.predecessorEndDate) != period.startDate)
    throw PostingError("Closing period must follow its predecessor without a gap or overlap",
                       "closing_period_gap");
}

// Cuts without checking; text shorter than ten characters comes back whole.
std::string postingDateOf(std::string_view effectiveAt) {
  return std::string(effectiveAt.substr(0, 10));
}

}  // namespace kestrova::app
