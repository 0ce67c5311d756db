// The standard reports: one entry point that checks the request, runs the report's statement
// inside the caller's transaction and pages the rows. Reports never write.
//
// Every report first checks the request's dates (report_invalid_dates) and the dates of the facts
// it reads (report_invalid_journal_dates / report_invalid_stock_dates). Amounts are in the
// business currency unless a report shows per-currency columns; search texts are matched
// literally (bound as LIKE patterns with their wildcards escaped). Failures are ReportError (and
// the database's own errors). Not thread-safe: one call per transaction.
#pragma once

#include <string>
#include <string_view>

#include "app/domain/reports/report_guards.h"
#include "app/domain/reports/report_types.h"
#include "app/platform/database/sql_types.h"

namespace kestrova::app {

struct ReportOptions {
  std::string today;                       // YYYY-MM-DD: the default end date
  bool complete = false;                   // all rows in one page
  const ReportStopSignal* stop = nullptr;  // optional
};

// The report of the key ("trial-balance", ...; report_unknown otherwise). Access is the caller's
// to check (assertReportAccess) before the call.
StandardReport getStandardReport(SqlExecutor& sql, std::string_view key,
                                 const ReportRequest& request, const ReportOptions& options);

// The inventory accounting state of [startDate, endDate]; fails inventory_policy_unavailable
// ("Inventory accounting policy is unavailable") when no method is in force on endDate.
InventoryReportContext readInventoryReportContext(SqlExecutor& sql, const std::string& endDate,
                                                  const std::string& startDate);

struct DashboardTotals {
  std::string currency;
  std::string revenue;  // exact decimal text
  std::string expenses;
  std::string netProfit;
  InventoryReportContext inventory;
};

// Profit and loss from the first day of today's month to today.
DashboardTotals getAccountingDashboardTotals(SqlExecutor& sql, const std::string& today);

struct PartyBalanceCurrency {
  std::string currency;
  std::string receivable;  // exact decimal text, positive when the customer owes us
  std::string payable;     // positive when we owe the vendor
  std::string baseReceivable;
  std::string basePayable;
};

struct PartyBalance {
  int64_t partyId = 0;
  std::string baseCurrency;
  std::vector<PartyBalanceCurrency> currencies;
  std::string baseTotal;  // base receivable − base payable
};

// A party's current balances from its postings on the receivable and payable ledgers.
PartyBalance readPartyBalance(SqlExecutor& sql, int64_t partyId);

}  // namespace kestrova::app
