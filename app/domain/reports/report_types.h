// The records of the standard reports: the request (filters, page, locale), one presented row,
// a page of rows and a whole report with its summary figures. Plain data; thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

struct ReportFilters {
  std::optional<std::string> from;  // YYYY-MM-DD; as-of reports ignore it
  std::optional<std::string> to;    // YYYY-MM-DD; the as-of date of as-of reports
  bool aging = false;               // party reports: aging by due date
  bool showItems = false;           // statement of account: item lines under documents
  bool includeZero = false;
  std::optional<int64_t> partyId;
  std::optional<int64_t> moneyAccountId;
  std::optional<int64_t> productId;
  std::optional<int64_t> locationId;
  std::optional<int64_t> categoryId;
  std::optional<int64_t> accountId;   // general ledger: the account (a group: its ledgers)
  std::optional<std::string> search;  // plain text, matched literally
};

inline constexpr int64_t kDefaultReportPageSize = 100;

struct ReportRequest {
  ReportFilters filters;
  int64_t page = 1;                           // from 1; clamped to the last page
  int64_t pageSize = kDefaultReportPageSize;  // 1 to 100
  std::string locale = "en";
};

struct ReportRow {
  std::string id;
  // Column -> value; money columns as exact decimal text ("-12.5000"), other values as read.
  Json values = Json::object();
  std::optional<int64_t> journalEntryId;  // for drill-down
  std::optional<std::string> emphasis;    // "group", "total", "opening", "closing"
  int64_t depth = 0;                      // tree level
};

struct ReportPage {
  int64_t page = 1;
  int64_t pageSize = kDefaultReportPageSize;
  int64_t matched = 0;  // rows in all pages
  std::vector<ReportRow> rows;
  // The rows that total the whole report, from every page: summaries are read from them, so a
  // page without them needs no second run of the report.
  std::vector<ReportRow> totals;
};

// The inventory accounting state a financial report was read under.
struct InventoryReportContext {
  std::string method;  // "periodic" or "perpetual"
  std::optional<std::string> lastApprovedCloseOn;
  std::string periodStatus;  // "pending_cost", "pending", "closed" or "continuous"
};

struct StandardReport {
  std::string key;
  std::string currency;  // the business currency
  ReportPage page;
  // Report-wide figures as exact decimal text (trial balance: ledgerCount, debit, credit,
  // difference; profit and loss: revenue, expenses, netProfit).
  Json summary = Json::object();
  std::optional<std::string> warning;
  std::optional<InventoryReportContext> inventory;
};

}  // namespace kestrova::app
