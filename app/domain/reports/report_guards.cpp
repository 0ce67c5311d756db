#include "app/domain/reports/report_guards.h"

#include <ctime>

#include "app/domain/calendar/business_date.h"
#include "app/domain/reports/report_error.h"

namespace kestrova::app {
namespace {

// A text whose first ten characters, after trimming, are not a real day. A day number past the
// month's end moves into the next month through julianday(), so a real day is one that
// date(julianday()) gives back unchanged.
//
// Entries share their days, so the dates are checked one day at a time, not one entry at a time:
// from the latest date down, each step finds through the date index the latest date below the
// current one and takes its first ten characters. Every date starting with those characters sorts
// between them and the date found, so it has been seen; one check covers them all. The walk stops
// at the first bad day. Dates that sort before '0' (a leading space, say) are not at their first
// character and are checked one by one after trimming; the walk leaves them to that check.
constexpr const char* kInvalidJournalDate = R"SQL(
WITH RECURSIVE days(day) AS (
  SELECT (SELECT substr(effective_at, 1, 10) FROM journal_entries
          ORDER BY effective_at DESC LIMIT 1)
  UNION ALL
  SELECT (SELECT substr(effective_at, 1, 10) FROM journal_entries
          WHERE effective_at < day ORDER BY effective_at DESC LIMIT 1)
  FROM days
  WHERE day >= '0' AND date(julianday(day)) IS day
)
SELECT 1 AS found FROM days
WHERE day >= '0' AND date(julianday(day)) IS NOT day
UNION ALL
SELECT 1 FROM journal_entries
WHERE effective_at < '0'
  AND date(julianday(substr(trim(effective_at), 1, 10))) IS NOT substr(trim(effective_at), 1, 10)
LIMIT 1)SQL";

constexpr const char* kInvalidStockDate =
    "SELECT 1 AS found FROM inventory_events WHERE archived_at IS NULL "
    "AND date(julianday(substr(trim(coalesce(effective_on, created_at)), 1, 10))) "
    "IS NOT substr(trim(coalesce(effective_on, created_at)), 1, 10) LIMIT 1";

std::string checkedDate(const std::optional<std::string>& date, const std::string& fallback) {
  if (!date)
    return fallback;
  if (!parseBusinessDate(*date))
    failInvalidReportDates();
  return *date;
}

}  // namespace

ReportRange resolveReportRange(const ReportDefinition& report, const ReportFilters& filters,
                               const std::string& today) {
  ReportRange range;
  range.to = checkedDate(filters.to, today);
  if (report.asOf) {
    range.from = range.to;
    return range;
  }
  range.from = checkedDate(filters.from, range.to.substr(0, 4) + "-01-01");
  if (range.from > range.to)
    failInvalidReportDates();
  return range;
}

std::string businessDateOfMillis(int64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return formatBusinessDate({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday});
}

void assertReportJournalDates(SqlExecutor& sql) {
  if (sql.getFirstAsync(kInvalidJournalDate))
    throw ReportError(kReportInvalidJournalDates,
                      "Some journal entries have invalid dates. Correct them before running this "
                      "report.");
}

void assertReportStockDates(SqlExecutor& sql) {
  if (sql.getFirstAsync(kInvalidStockDate))
    throw ReportError(kReportInvalidStockDates,
                      "Some stock movements have invalid dates. Correct them before running this "
                      "report.");
}

void ReportStopSignal::onStop(std::function<void()> interrupt) {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupt_ = std::move(interrupt);
}

void ReportStopSignal::stop() {
  stopped_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (interrupt_)
    interrupt_();
}

void ReportStopSignal::check() const {
  if (stopped())
    throw ReportError(kReportStopped, "The report was stopped.");
}

}  // namespace kestrova::app
