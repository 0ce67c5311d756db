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
#include <vector>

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

// The revenue of each day from `from` to `to` (every day, 0 without sales), each the revenue the
// profit and loss of that one day gives. At most kSalesByDayLimit days (report_invalid_dates).
inline constexpr int64_t kSalesByDayLimit = 366;
struct DaySales {
  std::string day;      // YYYY-MM-DD
  std::string revenue;  // exact decimal text in the business currency
};
std::vector<DaySales> getSalesByDay(SqlExecutor& sql, const std::string& from,
                                    const std::string& to);

// Each money account's balance as of a date (its postings up to that day, as the cash and bank
// statement shows them): in its own currency and in the business currency.
struct MoneyAccountBalance {
  int64_t id = 0;
  std::string name;
  Json names;
  std::string kind;      // cash, bank, wallet, other
  std::string currency;  // the account's own
  std::string balance;   // exact decimal text in the account's currency
  std::string baseBalance;
};
struct MoneyAccountBalances {
  std::string asOf;
  std::string baseCurrency;
  std::vector<MoneyAccountBalance> accounts;  // archived ones left out
};
MoneyAccountBalances readMoneyAccountBalances(SqlExecutor& sql, const std::string& asOf);

}  // namespace kestrova::app
