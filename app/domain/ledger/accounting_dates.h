// Business dates as the posting engine and the closes use them: checked dates, the next day, and
// closing periods that follow each other without gap or overlap. Pure and thread-safe; failures
// are PostingError with the fixed texts below.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// "Invalid business date" unless text names a real calendar day as YYYY-MM-DD.
void assertBusinessDate(std::string_view text);

// The day after date (which must be a business date).
std::string nextBusinessDate(std::string_view date);

struct ClosingPeriod {
  std::string startDate;
  std::string endDate;
  std::optional<std::string> predecessorEndDate;
};

// Both dates business dates; "Closing period ends before it starts"; with a predecessor, the start
// must be the day after its end: "Closing period must follow its predecessor without a gap or
// overlap".
void assertClosingPeriod(const ClosingPeriod& period);

// The posting date of an effective_at text: its first ten characters.
std::string postingDateOf(std::string_view effectiveAt);

}  // namespace kestrova::app
