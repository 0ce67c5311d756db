/*
 * Checks two functions against each other: one names what is wrong with a date text, the other
 * yields a date just when nothing is wrong. The first test sends a table of texts through both, so
 * their verdicts cannot drift apart. The second follows parsed dates through equality, formatting
 * and ordering.
 */
#include "app/domain/calendar/business_date.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

TEST(BusinessDate, OnlyRealCalendarDaysInTheExactShapeParse) {
  using Fault = BusinessDateFault;
  // A century is a leap year when it divides by 400, so 29 February exists in 2000 but not in
  // 1900.
  const std::pair<std::string, Fault> cases[] = {
      {"2024-01-15", Fault::None},
      {"2024-02-29", Fault::None},
      {"2000-02-29", Fault::None},
      {"0001-01-01", Fault::None},
      {"9999-12-31", Fault::None},
      {"1900-02-29", Fault::NotACalendarDay},
      {"2023-02-29", Fault::NotACalendarDay},
      {"2024-04-31", Fault::NotACalendarDay},
      {"2024-00-01", Fault::NotACalendarDay},
      {"2024-13-01", Fault::NotACalendarDay},
      {"2024-01-00", Fault::NotACalendarDay},
      {"2024-1--15", Fault::NotShaped},
      {"202--01-31", Fault::NotShaped},
      {"-024-01-01", Fault::NotShaped},
      {"---1-01-01", Fault::NotShaped},
      {"+024-01-01", Fault::NotShaped},
      {"2024-01- 1", Fault::NotShaped},
      {"2024/01/15", Fault::NotShaped},
      {"2024-1-15", Fault::NotShaped},
      {"2024-01-15 ", Fault::NotShaped},
      {"2024-01-15T10:00:00.000Z", Fault::NotShaped},
      {"", Fault::NotShaped},
      {std::string("2024-01-1\0", 10), Fault::NotShaped},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-01-15", Fault::NotShaped},  // Arabic-Indic digits
  };
  for (const auto& [text, fault] : cases) {
    EXPECT_EQ(businessDateFault(text), fault) << text;
    EXPECT_EQ(parseBusinessDate(text).has_value(), fault == Fault::None) << text;
  }
}

TEST(BusinessDate, ParsedDatesRoundTripAndOrderAsDays) {
  // The year's leading zero is gone in the value 987 and must be padded back to four digits on
  // output.
  const BusinessDate date = *parseBusinessDate("0987-06-05");
  EXPECT_EQ(date, (BusinessDate{987, 6, 5}));
  EXPECT_EQ(formatBusinessDate(date), "0987-06-05");
  // Both pairs cross a boundary where the day falls from 31 to 1, so a comparison that looked at
  // days before months or years would fail here.
  EXPECT_LT(*parseBusinessDate("2024-01-31"), *parseBusinessDate("2024-02-01"));
  EXPECT_LT(*parseBusinessDate("2023-12-31"), *parseBusinessDate("2024-01-01"));
}

}  // namespace
}  // namespace kestrova::app
