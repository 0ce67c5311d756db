// Receivables and payables summaries, party balances and statements over party postings written
// by a small SQL fixture (the documents and payments that post them are not part of this module),
// and the cash and bank statement over adjustments posted through the ledger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/domain/reports/report_error.h"
#include "tests/app/domain/reports/report_test_support.h"

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;
using testing::ReportTest;

// One journal line as a test states it. The sign of units picks the side and post() stores the
// magnitude. The reports print 10000 units as 1.0000, so 1000000 reads back as "100.0000".
struct PartyLine {
  std::string account;  // posting role or template node key
  std::optional<int64_t> party;
  int64_t units;  // debit positive
  std::string currency = "USD";
  // In the business currency, USD. Give it when currency differs, as in 500000 EUR worth 550000.
  // Its sign has no effect on the side, because post() takes direction from units alone.
  std::optional<int64_t> baseUnits;  // defaults to units
};

// The default arguments let a USD line stop after units. Passing {} as party leaves it empty, and
// post() then writes a null party_id.
PartyLine partyLine(std::string account, std::optional<int64_t> party, int64_t units,
                    std::string currency = "USD", std::optional<int64_t> baseUnits = std::nullopt) {
  return {std::move(account), party, units, std::move(currency), baseUnits};
}

// Holds two parties and the writer for their postings. Journal rows go in by plain SQL, so nothing
// here checks that an entry balances: a test must make its base amounts add up itself.
class PartyReportsTest : public ReportTest {
 protected:
  PartyReportsTest() {
    auditAfterTest_ = false;  // party postings are written by hand below
    transaction([&](TransactionContext& tx) {
      alpha_ = tx.runAsync(
                     "INSERT INTO parties (sync_id, name, is_customer) "
                     "VALUES ('p-alpha', 'Alpha Trading', 1)")
                   .lastInsertRowId;
      // Beta is both customer and vendor so that one party can hold a receivable and a payable.
      // The percent sign in its name is there for the literal search test.
      beta_ = tx.runAsync(
                    "INSERT INTO parties (sync_id, name, is_customer, is_vendor) "
                    "VALUES ('p-beta', 'Beta 100% Foods', 1, 1)")
                  .lastInsertRowId;
    });
  }

  // One balanced entry of party postings, as documents and payments write them; its source is an
  // accountant journal unless a document (kind, id) is given.
  void post(const std::string& date, const std::vector<PartyLine>& lines,
            std::optional<std::pair<std::string, int64_t>> document = std::nullopt) {
    // Filled in the order of lines, since the insert loop below pairs accounts[index] with
    // lines[index].
    std::vector<int64_t> accounts;
    for (const PartyLine& line : lines)
      accounts.push_back(accountId(line.account));
    transaction([&](TransactionContext& tx) {
      const int64_t source = document ? document->second : newJournalSource(tx);
      const std::string kind = document ? document->first : "accountant_journal";
      // The kind and source id form the sync id of the entry and of its lines, so two documents of
      // one kind in the same test need different ids.
      const int64_t entry =
          tx.runAsync(
                "INSERT INTO journal_entries (sync_id, source_kind, source_id, "
                "source_event, effective_at, description) VALUES (?, ?, ?, ?, ?, 'Party posting')",
                {"je-party-" + kind + "-" + std::to_string(source), kind, source,
                 document ? "document" : "adjustment", date})
              .lastInsertRowId;
      for (std::size_t index = 0; index < lines.size(); ++index) {
        const PartyLine& line = lines[index];
        // Without an explicit base value the line counts as USD at par, which is wrong for a
        // foreign currency line.
        const int64_t base = line.baseUnits.value_or(line.units);
        // Amounts are stored unsigned, with direction carrying the sign. Zero units count as a
        // credit, which lets a line carry a base amount alone: units 0 with base -10000 becomes a
        // credit of 0 worth 10000 in base.
        tx.runAsync(
            "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, party_id, "
            "line_index, direction, amount_minor, currency, base_amount_minor, "
            "base_currency, description) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'USD', ?)",
            {"jl-party-" + kind + "-" + std::to_string(source) + "-" + std::to_string(index), entry,
             accounts[index], line.party ? Json(*line.party) : Json(), index,
             line.units > 0 ? "debit" : "credit", std::llabs(line.units), line.currency,
             std::llabs(base), "Doc " + std::to_string(source)});
      }
    });
  }

  // Leaves Alpha owing 60 USD (100 less 40 paid), Beta owing 50 EUR worth 55 USD, 10 USD owed with
  // no party, and 70 USD payable to Beta. The expected values in several tests derive from these
  // figures, so changing an amount or date here shifts them.
  void postSales() {
    post("2024-01-15", {partyLine("accounts_receivable", alpha_, 1000000),
                        partyLine("sales_revenue", {}, -1000000)});
    post("2024-02-10", {partyLine("cash_on_hand", {}, 400000),
                        partyLine("accounts_receivable", alpha_, -400000)});
    // The two sides differ in their own currencies and balance in base: 550000 debit against
    // 550000 credit.
    post("2024-02-20", {partyLine("accounts_receivable", beta_, 500000, "EUR", 550000),
                        partyLine("sales_revenue", {}, -550000)});
    post("2024-03-01",
         {partyLine("accounts_receivable", {}, 100000), partyLine("sales_revenue", {}, -100000)});
    post("2024-03-05",
         {partyLine("rent", {}, 700000), partyLine("accounts_payable", beta_, -700000)});
  }

  int64_t alpha_ = 0;
  int64_t beta_ = 0;
};

TEST_F(PartyReportsTest, SummariesReadPositivePerPartyAndCurrency) {
  postSales();
  ReportFilters filters;
  filters.to = "2024-03-31";
  const StandardReport receivables = report("accounts-receivable", filters);
  const std::string alpha = "party-" + std::to_string(alpha_) + "-USD";
  const std::string beta = "party-" + std::to_string(beta_) + "-EUR";
  // Rows are grouped by currency, EUR before USD, with a total closing each group. The receivable
  // without a party follows Alpha and still counts in the USD total, 60 + 10 = 70.
  EXPECT_THAT(rowIds(receivables),
              ElementsAre(beta, "total-EUR", alpha, "party-none-USD", "total-USD"));
  EXPECT_EQ(value(receivables, alpha, "amount"), "60.0000");
  EXPECT_EQ(value(receivables, beta, "amount"), "50.0000");
  EXPECT_EQ(value(receivables, beta, "baseAmount"), "55.0000");
  EXPECT_EQ(value(receivables, "party-none-USD", "label"), "Unassigned party");
  EXPECT_EQ(value(receivables, "total-USD", "amount"), "70.0000");

  const StandardReport payables = report("accounts-payable", filters);
  // A payable is a credit balance, yet the summary shows it as a positive amount.
  EXPECT_EQ(value(payables, "party-" + std::to_string(beta_) + "-USD", "amount"), "70.0000");

  // The search is literal: "100%" matches Beta's name, "%" alone matches only names holding it.
  filters.search = "100%";
  // The USD total disappears along with its rows, so totals cover just the parties that match the
  // search.
  EXPECT_THAT(rowIds(report("accounts-receivable", filters)), ElementsAre(beta, "total-EUR"));
  // In SQL LIKE an underscore matches any single character, so an unescaped search would return
  // both parties. Neither name contains one, so the result is empty, without even a total row.
  filters.search = "_";
  EXPECT_THAT(rowIds(report("accounts-receivable", filters)), ElementsAre());

  // Before the payment Alpha owed the whole invoice.
  ReportFilters january;
  january.to = "2024-01-31";
  EXPECT_EQ(value(report("accounts-receivable", january), alpha, "amount"), "100.0000");

  // The lambda carries the result out of the transaction callback, so balance can stay const.
  const PartyBalance balance = [&] {
    PartyBalance read;
    transaction([&](TransactionContext& tx) { read = readPartyBalance(tx, beta_); });
    return read;
  }();
  // Fatal on mismatch, because the lines below index into the vector.
  ASSERT_EQ(balance.currencies.size(), 2u);
  EXPECT_EQ(balance.currencies[0].currency, "EUR");
  EXPECT_EQ(balance.currencies[0].receivable, "50.0000");
  EXPECT_EQ(balance.currencies[1].payable, "70.0000");
  EXPECT_EQ(balance.baseTotal, "-15.0000");  // 55 owed to us, 70 owed by us
}

// Covers how earlier postings collapse into the opening row, how the running balance moves line by
// line, and the error when no party is chosen.
TEST_F(PartyReportsTest, StatementOfAccountRunsFromItsOpeningBalance) {
  postSales();
  post("2024-03-10",
       {partyLine("cash_on_hand", {}, 100000), partyLine("accounts_receivable", alpha_, -100000)});
  ReportFilters filters;
  filters.from = "2024-02-01";
  filters.to = "2024-03-31";
  filters.partyId = alpha_;
  const StandardReport statement = report("statement-of-account", filters);
  // The opening row, two payments and the closing row. The January invoice falls before the from
  // date, so it appears only as the opening 100.
  ASSERT_EQ(statement.page.rows.size(), 4u);
  EXPECT_EQ(value(statement, "opening-USD", "balance"), "100.0000");
  const ReportRow& payment = statement.page.rows[1];
  EXPECT_EQ(payment.values.at("credit"), "40.0000");
  EXPECT_EQ(payment.values.at("balance"), "60.0000");
  EXPECT_EQ(payment.values.at("date"), "2024-02-10");
  EXPECT_TRUE(payment.journalEntryId.has_value());
  EXPECT_EQ(statement.page.rows[2].values.at("balance"), "50.0000");
  // The closing row sums the credits of the period, 40 + 10 = 50, and its balance is the opening
  // 100 less those 50.
  EXPECT_EQ(value(statement, "closing-USD", "credit"), "50.0000");
  EXPECT_EQ(value(statement, "closing-USD", "balance"), "50.0000");
  EXPECT_EQ(value(statement, "closing-USD", "baseBalance"), "50.0000");

  filters.partyId.reset();
  // A try block instead of EXPECT_THROW, so that the code and message of the error can be checked
  // too. ADD_FAILURE reports the case where nothing is thrown.
  try {
    report("statement-of-account", filters);
    ADD_FAILURE() << "a statement without a party ran";
  } catch (const ReportError& error) {
    EXPECT_EQ(error.code(), kReportSelectionRequired);
    EXPECT_STREQ(error.what(), "Select a party to view its statement.");
  }
}

TEST_F(PartyReportsTest, ItemisedStatementListsTheItemsUnderTheirDocument) {
  postSales();
  int64_t invoice = 0;
  transaction([&](TransactionContext& tx) {
    // The invoice row supplies the number shown as reference and the parent of the items. Its
    // total of 3500000 matches the receivable posted below, 3000000 + 500000.
    invoice = tx.runAsync(
                    "INSERT INTO invoices (sync_id, invoice_number, customer_id, currency, "
                    "base_currency, total_amount_minor, issued_at) "
                    "VALUES ('inv-7', 'INV-7', ?, 'USD', 'USD', 3500000, '2024-03-12')",
                    {alpha_})
                  .lastInsertRowId;
    // Both rows reuse the single bound invoice id through ?1. Delivery has no code or unit, which
    // exercises items with null snapshots.
    tx.runAsync(
        "INSERT INTO invoice_items (invoice_id, product_name_snapshot, product_code_snapshot, "
        "selling_unit_name_snapshot, quantity, unit_price_minor, line_total_minor) VALUES "
        "(?1, 'Rice 5 kg', 'RICE-5', 'bag', 2, 1500000, 3000000), "
        "(?1, 'Delivery', NULL, NULL, 1, 500000, 500000)",
        {invoice});
  });
  // The receivable is split over two lines of the entry: the items come once, after both.
  post("2024-03-12",
       {partyLine("accounts_receivable", alpha_, 3000000),
        partyLine("accounts_receivable", alpha_, 500000), partyLine("sales_revenue", {}, -3500000)},
       std::pair<std::string, int64_t>("invoice", invoice));
  ReportFilters filters;
  filters.from = "2024-03-01";
  filters.to = "2024-03-31";
  filters.partyId = alpha_;
  // Without items the statement has the opening row, the two receivable lines and the closing row.
  // The sales line has no party and stays out.
  EXPECT_EQ(report("statement-of-account", filters).page.rows.size(), 4u);

  filters.showItems = true;
  const StandardReport statement = report("statement-of-account", filters);
  ASSERT_EQ(statement.page.rows.size(), 6u);
  // The opening balance is the 60 left after February, so the running balance goes 60 + 300 = 360,
  // then 360 + 50 = 410.
  const ReportRow& posting = statement.page.rows[1];
  EXPECT_EQ(posting.values.at("reference"), "INV-7");
  EXPECT_EQ(posting.values.at("debit"), "300.0000");
  EXPECT_EQ(posting.values.at("balance"), "360.0000");
  EXPECT_EQ(statement.page.rows[2].values.at("balance"), "410.0000");
  // Item rows put the product name in the reference column and take the date of their document.
  const ReportRow& rice = statement.page.rows[3];
  EXPECT_EQ(rice.values.at("reference"), "Rice 5 kg");
  EXPECT_EQ(rice.values.at("itemCode"), "RICE-5");
  EXPECT_EQ(rice.values.at("itemUnit"), "bag");
  EXPECT_EQ(rice.values.at("unitPrice"), "150.0000");
  EXPECT_EQ(rice.values.at("lineTotal"), "300.0000");
  EXPECT_EQ(rice.values.at("date"), "2024-03-12");
  EXPECT_EQ(statement.page.rows[4].values.at("reference"), "Delivery");
  EXPECT_EQ(statement.page.rows[4].values.at("lineTotal"), "50.0000");
  // Items are detail and must not be counted again: the debit stays at 300 + 50 = 350 although the
  // item totals add up to another 350.
  EXPECT_EQ(value(statement, "closing-USD", "debit"), "350.0000");
  EXPECT_EQ(value(statement, "closing-USD", "baseBalance"), "410.0000");
}

// Tests which allocation entries a statement leaves out. The net effect of the whole entry on the
// party decides, in native currency and in base, and the itemised form judges by native currency
// alone.
TEST_F(PartyReportsTest, AllocationActionEntriesShowOnlyWhenTheyMoveThePartysBalance) {
  post("2024-03-01", {partyLine("accounts_receivable", alpha_, 1000000, "EUR", 1100000),
                      partyLine("sales_revenue", {}, -1100000)});
  // Each call needs its own id, since post() builds the sync ids from it.
  const auto action = [&](int64_t id, std::vector<PartyLine> lines) {
    post("2024-03-05", lines, std::pair<std::string, int64_t>("payment_allocation_action", id));
  };
  // Moves a receivable between two documents: no change at all.
  action(1, {partyLine("accounts_receivable", alpha_, 200000, "EUR", 220000),
             partyLine("accounts_receivable", alpha_, -200000, "EUR", -220000)});
  // Same native amount, another base value: a change in the business currency only.
  action(2, {partyLine("accounts_receivable", alpha_, 100000, "EUR", 110000),
             partyLine("accounts_receivable", alpha_, -100000, "EUR", -100000),
             partyLine("realized_fx_loss", {}, 0, "USD", -10000)});
  // Settles part of the receivable: a change in both.
  action(3, {partyLine("cash_on_hand", {}, 300000, "USD", 330000),
             partyLine("accounts_receivable", alpha_, -300000, "EUR", -330000)});
  ReportFilters filters;
  filters.from = "2024-03-01";
  filters.to = "2024-03-31";
  filters.partyId = alpha_;
  // Counts posting rows by the "line-" prefix of their ids, so opening and closing rows don't
  // affect the result. It changes showItems on the shared filters at every call.
  const auto shownLines = [&](bool itemised) {
    filters.showItems = itemised;
    std::size_t lines = 0;
    for (const std::string& id : rowIds(report("statement-of-account", filters)))
      lines += id.rfind("line-", 0) == 0 ? 1 : 0;
    return lines;
  };
  // Action 1 nets to zero in both currencies and is hidden. Action 2 nets to zero in EUR but to
  // 110000 - 100000 = 10000 in base, so both of its lines show: 1 + 2 + 1 = 4.
  EXPECT_EQ(shownLines(false), 4u) << "the invoice, both lines of action 2 (base) and action 3";
  EXPECT_EQ(shownLines(true), 2u) << "the invoice and action 3";
}

// Checks the statement of a single money account, with the January funding of 200 as its opening
// balance.
TEST_F(PartyReportsTest, TreasuryStatementFollowsTheMoneyAccountLedger) {
  auditAfterTest_ = true;  // posted through the ledger only
  adjust("2024-01-02", {{"money:ma-till", 2000000}, {"capital_general", -2000000}}, "financing");
  adjust("2024-02-02", {{"rent", 300000}, {"money:ma-till", -300000}}, "operating");
  ReportFilters filters;
  filters.from = "2024-02-01";
  filters.to = "2024-02-29";
  filters.moneyAccountId = moneyAccountId();
  const StandardReport statement = report("treasury-statement", filters);
  EXPECT_EQ(value(statement, "opening-USD", "balance"), "200.0000");
  // Money leaving the account is a credit, so the rent gives 200 - 30 = 170 at closing.
  EXPECT_EQ(value(statement, "closing-USD", "credit"), "30.0000");
  EXPECT_EQ(value(statement, "closing-USD", "balance"), "170.0000");
  filters.moneyAccountId.reset();
  // A treasury statement needs a money account, as a party statement needs a party.
  EXPECT_THROW(report("treasury-statement", filters), ReportError);
}

}  // namespace
}  // namespace kestrova::app
