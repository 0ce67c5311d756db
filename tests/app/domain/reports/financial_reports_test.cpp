/*
 * Posts small sets of journal entries and checks the figures that the trial balance, balance
 * sheet, profit and loss and cash flow reports draw from them. Apart from the cash flow test, the
 * tests start from the same three entries. Some then alter stored rows by SQL to reach states such
 * as malformed dates or a foreign base currency, and switch the ledger audit off where the books
 * would no longer satisfy it. Amounts go in as ten-thousandths of a unit and come back as text
 * with four decimals, so 10000000 reads 1000.0000.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/domain/reports/report_error.h"
#include "app/domain/reports/report_sql.h"
#include "tests/app/domain/reports/report_test_support.h"

namespace kestrova::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::ReportTest;

class FinancialReportsTest : public ReportTest {
 protected:
  // Capital 1000 in January, sales 300 in February, rent 100 in February: open profit 200.
  void postOpenProfit() {
    // A positive amount is a debit and a negative one a credit, so each entry sums to zero. Cash
    // ends at 1000 + 300 - 100 = 1200, which many expectations below repeat.
    adjust("2024-01-10", {{"cash_on_hand", 10000000}, {"capital_general", -10000000}});
    adjust("2024-02-01", {{"cash_on_hand", 3000000}, {"sales_revenue", -3000000}});
    adjust("2024-02-15", {{"rent", 1000000}, {"cash_on_hand", -1000000}});
  }

  static ReportFilters asOf(const std::string& date) {
    ReportFilters filters;
    filters.to = date;
    return filters;
  }
};

TEST_F(FinancialReportsTest, BalanceSheetShowsItsFourTotalsAndNoDifferenceWithOpenProfit) {
  postOpenProfit();
  const StandardReport sheet = report("balance-sheet", asOf("2024-03-31"));
  // Nothing has closed the year, so the 300 - 100 = 200 of profit is in no equity account. The
  // sheet derives it as a row of its own; without it assets of 1200 would face only the 1000 of
  // capital.
  EXPECT_EQ(sheet.summary["unclosed-earnings"], "200.0000");
  EXPECT_EQ(sheet.summary["total-assets"], "1200.0000");
  EXPECT_EQ(sheet.summary["total-liabilities-and-equity"], "1200.0000");
  EXPECT_EQ(sheet.summary["difference"], "0.0000");
  EXPECT_EQ(value(sheet, accountRow("cash_on_hand"), "amount"), "1200.0000");
  EXPECT_EQ(value(sheet, accountRow("capital_general"), "amount"), "1000.0000");
  EXPECT_EQ(value(sheet, "difference", "label"), "Difference (assets − liabilities − equity)");
  // Accounts without activity are left out unless asked for.
  EXPECT_THAT(rowIds(sheet), Not(Contains(accountRow("notes_receivable"))));
  EXPECT_THAT(rowIds(report("balance-sheet",
                            [] {
                              ReportFilters filters = asOf("2024-03-31");
                              filters.includeZero = true;
                              return filters;
                            }())),
              Contains(accountRow("notes_receivable")));

  // Empty books still show the four totals.
  const StandardReport before = report("balance-sheet", asOf("2023-12-31"));
  // The date lies before the first entry, so no account has a balance, and the exact list shows
  // that no account row slips in.
  EXPECT_THAT(rowIds(before), ElementsAre("unclosed-earnings", "total-assets",
                                          "total-liabilities-and-equity", "difference"));
  EXPECT_EQ(before.summary["difference"], "0.0000");
}

TEST_F(FinancialReportsTest, ProfitAndLossCountsTheRangeAndNamesAnUnclosedPeriod) {
  postOpenProfit();
  adjust("2024-04-02", {{"cash_on_hand", 500000}, {"sales_revenue", -500000}});
  ReportFilters range;
  // Both ends count: the sale dated 2024-02-01 is in. The April sale of 50 is out, or revenue
  // would read 350.
  range.from = "2024-02-01";
  range.to = "2024-03-31";
  const StandardReport result = report("profit-and-loss", range);
  EXPECT_EQ(result.summary["revenue"], "300.0000");
  EXPECT_EQ(result.summary["expenses"], "100.0000");
  EXPECT_EQ(result.summary["netProfit"], "200.0000");
  EXPECT_EQ(value(result, accountRow("sales_revenue"), "amount"), "300.0000");
  // New businesses count stock periodically; no close covers the range yet.
  ASSERT_TRUE(result.inventory.has_value());
  EXPECT_EQ(result.inventory->method, "periodic");
  EXPECT_EQ(result.inventory->periodStatus, "pending");
  // While the period is pending the 200 is still reported, but under a label that marks it as
  // unadjusted.
  EXPECT_EQ(value(result, "net-profit", "label"), "Unadjusted posted result");
}

TEST_F(FinancialReportsTest, ProfitAndLossSumsTheSameWhicheverWayItReadsTheRange) {
  postOpenProfit();
  // A fiscal transfer at the end of March: left out of every range, and other income, whose only
  // line it holds, has no activity.
  adjust("2024-03-31", {{"sales_revenue", 3000000},
                        {"rent", -1000000},
                        {"other_income", -500000},
                        {"capital_general", -1500000}});
  transaction([&](TransactionContext& tx) {
    // The entry is posted as an ordinary adjustment and then marked by its date, which no other
    // entry here has. If it counted, the whole year would show revenue of 300 - 300 + 50 = 50 and
    // no expenses.
    tx.runAsync(
        "UPDATE journal_entries SET purpose = 'fiscal_transfer' WHERE effective_at = '2024-03-31'");
  });
  // The cases fall on both sides of the first entry's date, 2024-01-10: a range that reaches back
  // to it and past the last entry takes in every entry, one starting a day later only part.
  const struct {
    const char* from;
    const char* to;
    const char* revenue;
    const char* expenses;
  } cases[] = {
      {"2024-01-01", "2024-12-31", "300.0000", "100.0000"},  // every entry
      {"2024-01-10", "2024-03-31", "300.0000", "100.0000"},  // every entry, to the day
      {"2024-01-11", "2024-12-31", "300.0000", "100.0000"},  // part of them, from the date index
      {"2024-02-01", "2024-02-14", "300.0000", "0.0000"},
      {"2024-02-15", "2024-03-31", "0.0000", "100.0000"},
      {"2024-04-01", "9999-12-31", "0.0000", "0.0000"},
  };
  const auto check = [&](const char* way) {
    for (const auto& c : cases) {
      ReportFilters range;
      range.from = c.from;
      range.to = c.to;
      const StandardReport result = report("profit-and-loss", range);
      EXPECT_EQ(result.summary["revenue"], c.revenue) << way << " " << c.from << " " << c.to;
      EXPECT_EQ(result.summary["expenses"], c.expenses) << way << " " << c.from << " " << c.to;
      EXPECT_THAT(rowIds(result), Not(Contains(accountRow("other_income"))))
          << way << " " << c.from << " " << c.to;
    }
  };
  check("clean dates");
  // A stored date that does not start with a digit sends the report through every entry.
  auditAfterTest_ = false;
  // The changed entry holds only cash and capital, so the expected revenue and expenses stay the
  // same and only the way of reading differs. As plain text a leading space sorts before any
  // digit, so a comparison on the raw column would misplace this date.
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "UPDATE journal_entries SET effective_at = ' 2024-01-10' WHERE effective_at = "
        "'2024-01-10'");
  });
  check("a date after a space");
}

// Statements pass through to the transaction; each run of a report statement is counted.
class CountingSql : public SqlExecutor {
 public:
  // Keeps a reference, so the wrapped transaction must outlive this object.
  explicit CountingSql(SqlExecutor& inner) : inner_(inner) {}
  // Matches the full SQL text; a statement that never ran gives 0.
  int runsOf(const std::string& statement) const { return runs_.count(statement); }

 protected:
  RunResult doRun(const std::string& sql, const SqlParams& params) override {
    return inner_.runAsync(sql, params);
  }
  std::vector<Json> doGetAll(const std::string& sql, const SqlParams& params) override {
    // Recorded before the call, so a query that fails is counted too. Statements sent through
    // doRun are passed on uncounted.
    runs_.insert(sql);
    return inner_.getAllAsync(sql, params);
  }

 private:
  SqlExecutor& inner_;
  // A multiset keeps repeats, so count gives the number of runs; a set would stop at one.
  std::multiset<std::string> runs_;
};

// One page of a report carries the summary of the whole report, and the report's statement runs
// once for it, whichever page holds the total rows.
TEST_F(FinancialReportsTest, APageOfAReportKeepsTheWholeSummaryFromOneRun) {
  postOpenProfit();
  for (const auto& [key, statement] :
       std::vector<std::pair<std::string, std::string>>{{"trial-balance", "trial_balance"},
                                                        {"balance-sheet", "balance_sheet"},
                                                        {"profit-and-loss", "profit_and_loss"}}) {
    ReportFilters filters = asOf("2024-03-31");
    filters.from = "2024-01-01";
    const StandardReport whole = report(key, filters);
    ReportRequest request;
    request.filters = filters;
    // With one row per page the first page holds a single row that is not a total, so a correct
    // summary cannot have been taken from the rows of that page.
    request.pageSize = 1;
    ReportOptions options;
    options.today = "2024-12-31";
    StandardReport first;
    int runs = 0;
    transaction([&](TransactionContext& tx) {
      CountingSql counting(tx);
      first = getStandardReport(counting, key, request, options);
      // Read inside the transaction because counting lives only there. The report must send
      // exactly the text that reportStatement returns; any difference would count 0 and fail as
      // surely as a second run.
      runs = counting.runsOf(reportStatement(statement));
    });
    EXPECT_EQ(runs, 1) << key;
    ASSERT_EQ(first.page.rows.size(), 1u) << key;
    EXPECT_NE(first.page.rows[0].emphasis, "total") << key;
    EXPECT_EQ(first.summary, whole.summary) << key;
  }
}

TEST_F(FinancialReportsTest, TrialBalanceIgnoresEntriesInAnotherBaseCurrency) {
  postOpenProfit();
  auditAfterTest_ = false;  // the foreign entry is written by hand, outside the posting rules
  const int64_t cash = accountId("cash_on_hand");
  const int64_t otherIncome = accountId("other_income");
  transaction([&](TransactionContext& tx) {
    const int64_t source = newJournalSource(tx);
    const int64_t entry =
        tx.runAsync(
              "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
              "effective_at, description) VALUES ('je-foreign', 'accountant_journal', ?, "
              "'adjustment', '2024-02-20', 'Foreign base')",
              {source})
            .lastInsertRowId;
    // Balanced in its own currency: 777.0000 EUR on each side. Counted as if it were USD, it would
    // raise cash to 1977 and bring up other income, which nothing else uses here.
    const std::string line =
        "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, line_index, direction, "
        "amount_minor, currency, base_amount_minor, base_currency) VALUES (?, ?, ?, ?, ?, "
        "7770000, 'EUR', 7770000, 'EUR')";
    tx.runAsync(line, {"jl-f-1", entry, cash, 0, "debit"});
    tx.runAsync(line, {"jl-f-2", entry, otherIncome, 1, "credit"});
  });
  const StandardReport balance = report("trial-balance", asOf("2024-12-31"));
  EXPECT_EQ(value(balance, accountRow("cash_on_hand"), "debit"), "1200.0000");
  EXPECT_THAT(rowIds(balance), Not(Contains(accountRow("other_income"))));
  EXPECT_EQ(balance.summary["debit"], "1300.0000");  // cash 1200 + rent 100
  EXPECT_EQ(balance.summary["credit"], "1300.0000");
  EXPECT_EQ(balance.summary["difference"], "0.0000");
  // The ledgers with a balance: cash, capital, sales and rent. Their group rows are not counted.
  EXPECT_EQ(balance.summary["ledgerCount"], 4);
  EXPECT_FALSE(balance.warning.has_value());
}

TEST_F(FinancialReportsTest, BalancesCountEntriesUpToTheirDateWhicheverWayTheySum) {
  postOpenProfit();
  // On or after the last entry the lines are summed alone; before it, through their entries' dates.
  const struct {
    const char* asOf;
    // nullptr means that the cash row must be absent, not that it is zero.
    const char* cash;
    const char* total;
  } cases[] = {
      {"2024-01-09", nullptr, "0.0000"},        {"2024-01-10", "1000.0000", "1000.0000"},
      {"2024-02-14", "1300.0000", "1300.0000"}, {"2024-02-15", "1200.0000", "1300.0000"},
      {"2030-01-01", "1200.0000", "1300.0000"},
  };
  // On 2024-02-14 cash alone makes up the debit side, 1000 + 300; a day later the rent moves 100
  // from cash to an expense, so cash falls to 1200 while the debit total stays 1300.
  for (const auto& c : cases) {
    const StandardReport balance = report("trial-balance", asOf(c.asOf));
    if (c.cash != nullptr)
      EXPECT_EQ(value(balance, accountRow("cash_on_hand"), "debit"), c.cash) << c.asOf;
    else
      EXPECT_THAT(rowIds(balance), Not(Contains(accountRow("cash_on_hand")))) << c.asOf;
    EXPECT_EQ(balance.summary["debit"], c.total) << c.asOf;
    EXPECT_EQ(balance.summary["credit"], c.total) << c.asOf;
    // The balance sheet sums its balances the same two ways.
    const StandardReport sheet = report("balance-sheet", asOf(c.asOf));
    EXPECT_EQ(sheet.summary["total-assets"], c.cash != nullptr ? c.cash : "0.0000") << c.asOf;
    EXPECT_EQ(sheet.summary["difference"], "0.0000") << c.asOf;
  }

  // A stored date that does not start with a digit is not ordered by the date index; the report
  // still reads each entry's own (trimmed) date.
  auditAfterTest_ = false;
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "UPDATE journal_entries SET effective_at = ' 2031-01-01' WHERE effective_at = "
        "'2024-02-15'");
  });
  // The rent entry now counts from 2031, so cash is back at 1300. Compared as raw text, the
  // leading space would sort before 2030-01-01, let the entry in and give 1200.
  EXPECT_EQ(value(report("trial-balance", asOf("2030-01-01")), accountRow("cash_on_hand"), "debit"),
            "1300.0000");
}

TEST_F(FinancialReportsTest, TrialBalanceTreeHidesCollapsesAndOrdersByNumberPath) {
  postOpenProfit();
  const int64_t notes = accountId("notes_receivable");
  const int64_t capital = accountId("capital");
  transaction([&](TransactionContext& tx) {
    // An unused account with this setting stays hidden even when includeZero asks for accounts
    // without a balance.
    tx.runAsync("UPDATE accounts SET tree_behavior = 'hide_when_unused' WHERE id = ?", {notes});
    tx.runAsync("UPDATE accounts SET tree_behavior = 'collapse_single_child' WHERE id = ?",
                {capital});
  });
  ReportFilters all = asOf("2024-12-31");
  all.includeZero = true;
  const StandardReport full = report("trial-balance", all);
  const std::vector<std::string> ids = rowIds(full);
  EXPECT_THAT(ids, Not(Contains(accountRow("notes_receivable"))));
  EXPECT_THAT(ids, Not(Contains(accountRow("capital"))));
  // The capital ledger takes the collapsed group's place under equity.
  for (const ReportRow& row : full.page.rows) {
    // Depth counts from 0 at the top group. equity is 0, and with capital gone its ledger moves up
    // from 2 to 1; cash_on_hand keeps its full path of assets, current_assets and cash above it,
    // hence 3.
    if (row.id == accountRow("capital_general")) {
      EXPECT_EQ(row.depth, 1);
    }
    if (row.id == accountRow("cash_on_hand")) {
      EXPECT_EQ(row.depth, 3);
    }
  }
  // Number path order: 1, 11, 1101, 110101, ..., 12, ..., 2, ...
  auto at = [&](const std::string& code) {
    return std::find(ids.begin(), ids.end(), accountRow(code)) - ids.begin();
  };
  EXPECT_LT(at("assets"), at("current_assets"));
  EXPECT_LT(at("current_assets"), at("cash"));
  EXPECT_LT(at("cash"), at("cash_on_hand"));
  EXPECT_LT(at("cash_on_hand"), at("notes_receivable"));
  EXPECT_LT(at("equity"), at("capital_general"));
  // Siblings follow their numbers, and a whole subtree ends before the next sibling starts: the
  // ledgers under current assets come before the non-current group.
  EXPECT_LT(at("other_receivables"), at("supplier_advances"));
  EXPECT_LT(at("supplier_advances"), at("non_current_assets"));
  EXPECT_LT(at("non_current_assets"), at("liabilities"));
  EXPECT_EQ(ids.back(), "total");

  // Once used, the hidden ledger is shown.
  adjust("2024-03-01", {{"notes_receivable", 10000}, {"cash_on_hand", -10000}});
  EXPECT_THAT(rowIds(report("trial-balance", all)), Contains(accountRow("notes_receivable")));

  // Without includeZero only ledgers with a balance and their groups remain.
  const StandardReport nonZero = report("trial-balance", asOf("2024-12-31"));
  EXPECT_THAT(rowIds(nonZero), Not(Contains(accountRow("other_receivables"))));
  // The 1.00 only moved within the group, 1199 + 1, so its total is unchanged.
  EXPECT_EQ(value(nonZero, accountRow("current_assets"), "debit"), "1200.0000");
}

TEST_F(FinancialReportsTest, TrialBalanceSearchKeepsAncestorsAndDescendantsAndIsLiteral) {
  postOpenProfit();
  ReportFilters filters = asOf("2024-12-31");
  filters.includeZero = true;
  filters.search = "  advertising ";
  const StandardReport found = report("trial-balance", filters);
  // The padding is trimmed and case is ignored. The groups above a match are kept so that it still
  // has its place in the tree, and the total row stays whatever the search finds.
  EXPECT_THAT(rowIds(found), ElementsAre(accountRow("expenses"), accountRow("selling_expenses"),
                                         accountRow("advertising"), "total"));
  EXPECT_EQ(value(found, accountRow("advertising"), "label"), "5202 · Advertising and marketing");

  filters.search = "الإيجارات";  // Arabic name
  EXPECT_THAT(rowIds(report("trial-balance", filters)), Contains(accountRow("rent")));
  EXPECT_THAT(value(report("trial-balance", filters), accountRow("rent"), "label"),
              MatchesRegex("53[0-9]+ · Rent"));

  filters.search = "Current assets";  // a group keeps its descendants
  const std::vector<std::string> current = rowIds(report("trial-balance", filters));
  EXPECT_THAT(current, Contains(accountRow("cash_on_hand")));
  EXPECT_THAT(current, Contains(accountRow("assets")));
  EXPECT_THAT(current, Not(Contains(accountRow("liabilities"))));

  // The code matches as shown: a template account by its node key, never by the template's key
  // it is stored under.
  filters.search = "other_receivables";
  EXPECT_THAT(rowIds(report("trial-balance", filters)), Contains(accountRow("other_receivables")));
  // Reads the middle part of a stored code. For chart:abc:rent the last colon is at 9, so
  // substr(6, 9 - 6) gives abc; 6 is the length of the chart: prefix.
  const std::string templateKey = [&] {
    std::string key;
    transaction([&](TransactionContext& tx) {
      const std::string code =
          tx.getFirstAsync("SELECT code FROM accounts WHERE code LIKE 'chart:%' LIMIT 1")
              ->at("code")
              .get<std::string>();
      key = code.substr(6, code.rfind(':') - 6);
    });
    return key;
  }();
  ASSERT_FALSE(templateKey.empty());
  filters.search = templateKey;
  EXPECT_THAT(rowIds(report("trial-balance", filters)), ElementsAre("total")) << templateKey;

  // Wildcards are plain characters: no name holds "%" or "_x_".
  for (const char* literal : {"%", "_x_", "\\"}) {
    // As patterns these would match widely: % fits everything and _x_ fits the Exp in Expenses.
    // Only the total row may be left.
    filters.search = literal;
    EXPECT_THAT(rowIds(report("trial-balance", filters)), ElementsAre("total")) << literal;
  }
}

TEST_F(FinancialReportsTest, DateGuardsRefuseBadRangesAndBadJournalDates) {
  postOpenProfit();
  // Three kinds of bad input: an end before the start, a day that the calendar does not have, and
  // a date in another notation.
  const std::vector<std::pair<std::string, ReportFilters>> badRanges = {
      {"profit-and-loss",
       [] {
         ReportFilters filters;
         filters.from = "2024-03-01";
         filters.to = "2024-02-01";
         return filters;
       }()},
      {"trial-balance", asOf("2024-02-30")},
      {"balance-sheet", asOf("31/03/2024")},
  };
  for (const auto& [key, filters] : badRanges) {
    try {
      report(key, filters);
      ADD_FAILURE() << key << " accepted a bad range";
    } catch (const ReportError& error) {
      EXPECT_EQ(error.code(), kReportInvalidDates);
      EXPECT_STREQ(error.what(), "Enter a valid date range.");
    }
  }

  auditAfterTest_ = false;
  transaction([&](TransactionContext& tx) {
    // The highest id is the rent entry, posted last. Its new date has the right shape but names no
    // real day, so a check of the form alone would let it pass.
    tx.runAsync(
        "UPDATE journal_entries SET effective_at = '2024-02-30' WHERE id = "
        "(SELECT max(id) FROM journal_entries)");
  });
  for (const char* key : {"trial-balance", "profit-and-loss", "balance-sheet"}) {
    try {
      report(key, asOf("2024-12-31"));
      ADD_FAILURE() << key << " ran over a bad journal date";
    } catch (const ReportError& error) {
      EXPECT_EQ(error.code(), kReportInvalidJournalDates);
      EXPECT_STREQ(error.what(),
                   "Some journal entries have invalid dates. Correct them before running this "
                   "report.");
    }
  }
}

// Each stored date in turn on the middle entry, between two good ones: the report checks the first
// ten characters after trimming.
TEST_F(FinancialReportsTest, JournalDateCheckReadsEveryStoredDate) {
  postOpenProfit();
  auditAfterTest_ = false;
  // Ten characters decide, after trimming: 2024-02-01x passes because the x is the eleventh, while
  // 2024-2-01 is one short. 2024-1--15 has the right length but no two-digit month.
  const struct {
    const char* stored;
    bool accepted;
  } cases[] = {
      {"2024-02-01", true},   {" 2024-02-01", true}, {"2024-02-01T10:30:00Z", true},
      {"2024-02-01 ", true},  {"2024-02-01x", true}, {"2024-02-30", false},
      {" 2024-02-30", false}, {"2024-02-0", false},  {"2024-1--15", false},
      {"2024-02-1 5", false}, {"", false},           {"x2024-02-01", false},
      {"20240201", false},    {"2024-2-01", false},  {"  ", false},
  };
  // The entry is found by its present date, so previous must follow each update; otherwise the
  // next one would change no row and the old date would be tested again.
  std::string previous = "2024-02-01";
  for (const auto& c : cases) {
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE journal_entries SET effective_at = ? WHERE effective_at = ?",
                  {c.stored, previous});
    });
    previous = c.stored;
    bool accepted = true;
    try {
      report("trial-balance", asOf("2024-12-31"));
    } catch (const ReportError& error) {
      EXPECT_EQ(error.code(), kReportInvalidJournalDates) << "'" << c.stored << "'";
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << "'" << c.stored << "'";
  }
}

TEST_F(FinancialReportsTest, CashFlowSortsMovementsIntoSectionsAndLeavesCashTransfersOut) {
  adjust("2024-01-10", {{"money:ma-till", 10000000}, {"capital_general", -10000000}}, "financing");
  adjust("2024-02-01", {{"money:ma-till", 3000000}, {"sales_revenue", -3000000}}, "operating");
  adjust("2024-02-15", {{"rent", 1000000}, {"money:ma-till", -1000000}}, "operating");
  adjust("2024-03-01", {{"software", 2000000}, {"money:ma-till", -2000000}}, "investing");
  // Cash moved between two cash ledgers (recorded as operating, it still adds nothing).
  adjust("2024-03-05", {{"cash_on_hand", 500000}, {"money:ma-till", -500000}}, "operating");
  ReportFilters year;
  year.from = "2024-01-01";
  year.to = "2024-12-31";
  const StandardReport flow = report("cash-flow", year);
  EXPECT_EQ(value(flow, "opening-cash", "amount"), "0.0000");
  // The transfer of 50 between till and cash_on_hand would turn this into 350 and the paid row
  // into -150 if it counted; the section's net would hide it.
  EXPECT_EQ(value(flow, "operating-received", "amount"), "300.0000");
  EXPECT_EQ(value(flow, "operating-paid", "amount"), "-100.0000");
  EXPECT_EQ(value(flow, "operating", "amount"), "200.0000");
  EXPECT_EQ(value(flow, "investing", "amount"), "-200.0000");
  EXPECT_EQ(value(flow, "financing", "amount"), "1000.0000");
  EXPECT_EQ(value(flow, "exchange", "amount"), "0.0000");
  // 200 - 200 + 1000; from an opening of 0 this is also the closing cash.
  EXPECT_EQ(value(flow, "net-change", "amount"), "1000.0000");
  EXPECT_EQ(value(flow, "closing-cash", "amount"), "1000.0000");
  EXPECT_THAT(rowIds(flow), Not(Contains("opening-adjustments")));

  // From March the opening cash carries the earlier months.
  year.from = "2024-03-01";
  // 1000 + 300 - 100; the range now starts with the March purchase.
  EXPECT_EQ(value(report("cash-flow", year), "opening-cash", "amount"), "1200.0000");

  // A cash movement of a source the statement cannot classify stops it.
  auditAfterTest_ = false;
  const int64_t till = accountId("money:ma-till");
  const int64_t rent = accountId("rent");
  const int64_t money = moneyAccountId();
  transaction([&](TransactionContext& tx) {
    // Dated inside the range still set in year, with a credit on the till, so the statement has to
    // place it in a section.
    const int64_t entry =
        tx.runAsync(
              "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
              "effective_at, description) VALUES ('je-odd', 'inventory_gl', 1, "
              "'inventory', '2024-04-01', 'Odd')")
            .lastInsertRowId;
    tx.runAsync(
        "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, "
        "money_account_id, line_index, direction, amount_minor, currency, "
        "base_amount_minor, base_currency) VALUES ('jl-odd-1', ?, ?, ?, 0, 'credit', "
        "10000, 'USD', 10000, 'USD')",
        {entry, till, money});
    tx.runAsync(
        "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, line_index, "
        "direction, amount_minor, currency, base_amount_minor, base_currency) VALUES "
        "('jl-odd-2', ?, ?, 1, 'debit', 10000, 'USD', 10000, 'USD')",
        {entry, rent});
  });
  try {
    report("cash-flow", year);
    ADD_FAILURE() << "an unclassified source was accepted";
  } catch (const ReportError& error) {
    EXPECT_EQ(error.code(), kCashFlowUnclassifiedSource);
  }
}

}  // namespace
}  // namespace kestrova::app
