// The report operations the back-office screens read through `kestrova app`, on a fresh workspace
// with a few invoices and payments: the general ledger of one account, the sales of each day and
// the money accounts' balances, each against figures worked out by hand and against the standard
// report that gives the same figure another way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

std::string request(const std::string& op, const Json& args) {
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

Json invoice(const std::string& day, const std::string& price) {
  return {
      {"input",
       {{"partyId", 1},
        {"currency", "USD"},
        {"issuedAt", day},
        {"paymentType", "credit"},
        {"items", Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", price}}})}}}};
}

// One customer; invoices of 100.00 on 1 March and 40.00 on 5 March; 30.00 received in cash on
// 6 March for the first; 5.00 EUR received into a euro bank account at 1.10 on 6 March.
class ReportsAppTest : public testing::ActivatedWorkspaceTest {
 protected:
  void SetUp() override {
    testing::ActivatedWorkspaceTest::SetUp();
    const auto answers = app(
        request("workspace.set-enabled-currencies", {{"codes", {"EUR", "USD"}}}) +
        request("customers.create", {{"name", "Customer"}}) +
        request("invoices.create", invoice("2026-03-01", "100.00")) +
        request("invoices.create", invoice("2026-03-05", "40.00")) +
        request("payments.create", {{"partyId", 1},
                                    {"direction", "inflow"},
                                    {"amount", "30.00"},
                                    {"currency", "USD"},
                                    {"paidAt", "2026-03-06"}}) +
        request("payments.allocate",
                {{"id", 1}, {"targetKind", "invoice"}, {"targetId", 1}, {"amountMinor", 300000}}) +
        request("money-accounts.create",
                {{"name", "Euro bank"}, {"kind", "bank"}, {"currency", "EUR"}}) +
        request("payments.create", {{"partyId", 1},
                                    {"moneyAccountId", 2},
                                    {"direction", "inflow"},
                                    {"amount", "5.00"},
                                    {"currency", "EUR"},
                                    {"exchangeRate", "1.10"},
                                    {"paidAt", "2026-03-06"}}) +
        request("chart-of-accounts.list", Json::object()));
    ASSERT_EQ(answers.size(), 9u);
    for (const Json& answer : answers)
      ASSERT_TRUE(answer.contains("ok")) << answer;
    for (const Json& account : answers[8]["ok"])
      if (account["postingRole"] == "accounts_receivable") {
        receivable = account["id"].get<int64_t>();
        receivableGroup = account["parentAccountId"].get<int64_t>();
      }
    ASSERT_NE(receivable, 0);
  }

  int64_t receivable = 0;
  int64_t receivableGroup = 0;  // the group the receivable ledger sits in
};

const Json* rowOf(const Json& report, const std::string& id) {
  for (const Json& row : report["rows"])
    if (row["id"] == id)
      return &row;
  return nullptr;
}

TEST_F(ReportsAppTest, TheGeneralLedgerOfAnAccountRunsFromItsOpeningBalance) {
  const auto answers =
      app(request("reports.general-ledger",
                  {{"accountId", receivable}, {"from", "2026-03-02"}, {"to", "2026-03-31"}}) +
          request("reports.trial-balance", {{"to", "2026-03-31"}}) +
          request("reports.general-ledger", {{"from", "2026-03-02"}, {"to", "2026-03-31"}}) +
          request("reports.general-ledger", {{"accountId", 99999}}) +
          request("reports.general-ledger",
                  {{"accountId", receivable}, {"from", "2026-04-01"}, {"to", "2026-03-31"}}) +
          request("reports.general-ledger",
                  {{"accountId", receivableGroup}, {"from", "2026-03-02"}, {"to", "2026-03-31"}}));
  ASSERT_EQ(answers.size(), 6u);
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  const Json& ledger = answers[0]["ok"];
  std::vector<std::string> keys;
  for (const Json& column : ledger["columns"])
    keys.push_back(column["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"date", "reference", "description", "debit", "credit",
                                            "balance"}));
  // Opening 100.00 (the first invoice, before the range); +40.00; -30.00; the euro payment, not
  // allocated, is unapplied credit on the receivable: -5.50 (5.00 at 1.10); closing 104.50.
  ASSERT_EQ(ledger["rows"].size(), 5u) << ledger;
  const Json& rows = ledger["rows"];
  EXPECT_EQ(rows[0]["id"], "opening");
  EXPECT_EQ(rows[0]["values"]["balance"], "100.0000");
  EXPECT_EQ(rows[1]["values"]["date"], "2026-03-05");
  EXPECT_EQ(rows[1]["values"]["reference"], "INV-000002");
  EXPECT_EQ(rows[1]["values"]["debit"], "40.0000");
  EXPECT_EQ(rows[1]["values"]["balance"], "140.0000");
  EXPECT_EQ(rows[1]["values"]["documentKind"], "invoice");
  EXPECT_EQ(rows[1]["values"]["documentId"], 2);
  EXPECT_TRUE(rows[1]["journalEntryId"].is_number_integer()) << rows[1];
  EXPECT_EQ(rows[2]["values"]["date"], "2026-03-06");
  EXPECT_EQ(rows[2]["values"]["reference"], "PAY-000001");
  EXPECT_EQ(rows[2]["values"]["credit"], "30.0000");
  EXPECT_EQ(rows[2]["values"]["balance"], "110.0000");
  EXPECT_EQ(rows[2]["values"]["documentKind"], "payment");
  EXPECT_EQ(rows[3]["values"]["reference"], "PAY-000002");
  EXPECT_EQ(rows[3]["values"]["credit"], "5.5000");
  EXPECT_EQ(rows[3]["values"]["balance"], "104.5000");
  EXPECT_EQ(rows[4]["id"], "closing");
  EXPECT_EQ(rows[4]["values"]["debit"], "40.0000");
  EXPECT_EQ(rows[4]["values"]["credit"], "35.5000");
  EXPECT_EQ(rows[4]["values"]["balance"], "104.5000");
  // The trial balance gives the same closing balance for the account.
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
  const Json* row = rowOf(answers[1]["ok"], "account-" + std::to_string(receivable));
  ASSERT_NE(row, nullptr) << answers[1];
  EXPECT_EQ((*row)["values"]["debit"], "104.5000");
  // Refusals: no account, an unknown one, a reversed range.
  EXPECT_EQ(answers[2]["error"]["code"], "report_selection_required");
  EXPECT_EQ(answers[2]["error"]["message"], "Select an account to view its ledger.");
  EXPECT_EQ(answers[3]["error"]["code"], "report_selection_required");
  EXPECT_EQ(answers[4]["error"]["code"], "report_invalid_dates");
  // A group's ledger is its ledgers' lines: the current assets hold the receivable and the two
  // money accounts, so it closes on 104.50 + 30.00 (cash) + 5.50 (the euro bank in base).
  ASSERT_TRUE(answers[5].contains("ok")) << answers[5];
  const Json& group = answers[5]["ok"]["rows"];
  std::vector<std::string> groupLines;
  for (const Json& row : group)
    groupLines.push_back(row["id"]);
  for (const Json& row : rows)
    EXPECT_NE(std::find(groupLines.begin(), groupLines.end(), row["id"]), groupLines.end()) << row;
  EXPECT_EQ(group.back()["values"]["balance"], "140.0000") << group;
}

TEST_F(ReportsAppTest, TheSalesOfEachDayAreTheProfitAndLossOfThatDay) {
  std::string input =
      request("reports.sales-by-day", {{"from", "2026-02-28"}, {"to", "2026-03-07"}});
  std::vector<std::string> days = {"2026-02-28", "2026-03-01", "2026-03-02", "2026-03-03",
                                   "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07"};
  for (const std::string& day : days)
    input += request("reports.profit-and-loss", {{"from", day}, {"to", day}});
  input += request("reports.sales-by-day", {{"from", "2026-03-02"}, {"to", "2026-03-01"}}) +
           request("reports.sales-by-day", {{"from", "2025-01-01"}, {"to", "2026-03-01"}}) +
           request("reports.sales-by-day", {{"from", "2026-02-30"}, {"to", "2026-03-01"}});
  const auto answers = app(input);
  ASSERT_EQ(answers.size(), 12u);
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  const Json& sales = answers[0]["ok"]["days"];
  ASSERT_EQ(sales.size(), days.size()) << sales;
  const std::map<std::string, std::string> byHand = {{"2026-03-01", "100.0000"},
                                                     {"2026-03-05", "40.0000"}};
  for (size_t i = 0; i < days.size(); ++i) {
    EXPECT_EQ(sales[i]["date"], days[i]);
    const auto known = byHand.find(days[i]);
    EXPECT_EQ(sales[i]["revenue"], known == byHand.end() ? "0.0000" : known->second) << days[i];
    ASSERT_TRUE(answers[i + 1].contains("ok")) << answers[i + 1];
    const Json* net = rowOf(answers[i + 1]["ok"], "net-profit");
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(sales[i]["revenue"], (*net)["values"]["revenue"]) << days[i];
  }
  EXPECT_EQ(answers[0]["ok"]["currency"], "USD");
  for (size_t i = 9; i < 12; ++i)
    EXPECT_EQ(answers[i]["error"]["code"], "report_invalid_dates") << answers[i];
}

TEST_F(ReportsAppTest, EachMoneyAccountShowsItsBalanceInItsOwnCurrency) {
  const auto answers =
      app(request("reports.money-account-balances", {{"to", "2026-03-31"}}) +
          request("reports.money-account-balances", {{"to", "2026-03-05"}}) +
          request("reports.treasury-statement",
                  {{"moneyAccountId", 2}, {"from", "2026-03-01"}, {"to", "2026-03-31"}}));
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  using Balances = std::pair<std::string, std::string>;  // in the account's currency, in base
  std::map<std::string, Balances> shown;                 // by currency
  for (const Json& account : answers[0]["ok"]["accounts"])
    shown[account["currency"]] = {account["balance"], account["baseBalance"]};
  EXPECT_EQ(answers[0]["ok"]["baseCurrency"], "USD");
  EXPECT_EQ(shown["USD"], Balances("30.0000", "30.0000"));
  EXPECT_EQ(shown["EUR"], Balances("5.0000", "5.5000"));
  // Before the payments, nothing.
  for (const Json& account : answers[1]["ok"]["accounts"])
    EXPECT_EQ(account["balance"], "0.0000") << account;
  // The euro account's statement closes on the same balance.
  ASSERT_TRUE(answers[2].contains("ok")) << answers[2];
  const Json* closing = rowOf(answers[2]["ok"], "closing-EUR");
  ASSERT_NE(closing, nullptr) << answers[2];
  EXPECT_EQ((*closing)["values"]["balance"], "5.0000");
}

}  // namespace
}  // namespace kestrova
