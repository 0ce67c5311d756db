// The checks every report runs before its statement: the requested date range, and the dates of
// the journal entries or stock movements it reads.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "app/domain/reports/report_catalogue.h"
#include "app/domain/reports/report_types.h"
#include "app/platform/database/sql_types.h"

namespace kestrova::app {

struct ReportRange {
  std::string from;  // equal to `to` for as-of reports
  std::string to;
};

// The range of a request: `to` defaults to today, `from` to the first day of `to`'s year (as-of
// reports: `to`). Fails report_invalid_dates ("Enter a valid date range.") when a date is not a
// real YYYY-MM-DD day or from is after to.
ReportRange resolveReportRange(const ReportDefinition& report, const ReportFilters& filters,
                               const std::string& today);

// The UTC calendar day of an instant in milliseconds since the epoch, as YYYY-MM-DD.
std::string businessDateOfMillis(int64_t millis);

// Fails report_invalid_journal_dates unless every journal entry's effective_at starts (after
// trimming) with a real YYYY-MM-DD day.
void assertReportJournalDates(SqlExecutor& sql);

// Fails report_invalid_stock_dates unless every live stock movement's date is a real day.
void assertReportStockDates(SqlExecutor& sql);

// A request to stop a running report, set from any thread. A report checks it between its
// statements and fails report_stopped ("The report was stopped.") once it is set; a statement
// that fails after the request (because the request interrupted it) fails the same way.
// Thread-safe.
class ReportStopSignal {
 public:
  // What stop() does beside raising the flag: typically interrupting the query the report runs
  // (DesktopDatabaseClient::interruptQuery), so that a long statement ends now rather than at
  // its end. Set it before the report starts.
  void onStop(std::function<void()> interrupt);
  void stop();
  bool stopped() const { return stopped_.load(); }
  // Throws ReportError report_stopped when stopped.
  void check() const;

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::function<void()> interrupt_;
};

}  // namespace kestrova::app
