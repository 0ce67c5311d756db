// A workspace with the default chart (see LedgerTest) where books are written by accountant
// adjustments through the ledger's own rules, and reports are read back in one call.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/ledger/accountant_journals.h"
#include "app/domain/reports/standard_reports.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app::testing {

class ReportTest : public LedgerTest {
 protected:
  // Accounts are named by posting role or template node key ("cash_on_hand", "rent").
  // Posts one adjustment in USD: (account, signed storage units: debit positive).
  void adjust(const std::string& date, const std::vector<std::pair<std::string, int64_t>>& lines,
              std::optional<std::string> section = std::nullopt) {
    AccountantAdjustmentInput input;
    input.syncId = "adjustment-" + std::to_string(++adjustments_);
    input.effectiveOn = date;
    input.reason = "Test books";
    input.evidenceRef = "T-" + std::to_string(adjustments_);
    input.currency = "USD";
    input.cashFlowSection = std::move(section);
    for (const auto& [code, units] : lines)
      input.lines.push_back(
          {accountSyncId(code), units > 0 ? "debit" : "credit", units > 0 ? units : -units});
    transaction(
        [&](TransactionContext& tx) { postAccountantAdjustment(tx, input, fixture_.services); });
  }

  std::string accountSyncId(const std::string& code) {
    std::string syncId;
    transaction([&](TransactionContext& tx) {
      const std::optional<Json> row = tx.getFirstAsync(
          "SELECT sync_id FROM accounts WHERE code = ?1 OR code LIKE 'chart:%:' || ?1", {code});
      EXPECT_TRUE(row.has_value()) << "no account " << code;
      if (row)
        syncId = row->at("sync_id").get<std::string>();
    });
    return syncId;
  }

  int64_t accountId(const std::string& code) {
    return scalar("SELECT id FROM accounts WHERE code = ?1 OR code LIKE 'chart:%:' || ?1", {code});
  }

  StandardReport report(const std::string& key, ReportFilters filters = {}) {
    ReportRequest request;
    request.filters = std::move(filters);
    ReportOptions options;
    options.today = "2024-12-31";
    options.complete = true;
    StandardReport result;
    transaction(
        [&](TransactionContext& tx) { result = getStandardReport(tx, key, request, options); });
    return result;
  }

  // The row's value of the column, "" when the row or value is missing.
  static std::string value(const StandardReport& report, const std::string& rowId,
                           const std::string& column) {
    for (const ReportRow& row : report.page.rows) {
      if (row.id == rowId) {
        const auto found = row.values.find(column);
        return found == row.values.end() || !found->is_string() ? "" : found->get<std::string>();
      }
    }
    return "";
  }

  std::string accountRow(const std::string& code) {
    return "account-" + std::to_string(accountId(code));
  }

  static std::vector<std::string> rowIds(const StandardReport& report) {
    std::vector<std::string> ids;
    for (const ReportRow& row : report.page.rows)
      ids.push_back(row.id);
    return ids;
  }

 private:
  int adjustments_ = 0;
};

}  // namespace kestrova::app::testing
