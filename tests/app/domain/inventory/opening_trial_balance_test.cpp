// The opening trial balance on a real workspace database: a business started before us enters
// customer, vendor and cash balances in two currencies, then approves its opening trial balance,
// which clears opening balance equity; approving again with other content is refused, and so is an
// approval after ordinary activity. The ledger audit runs after every scenario.
#include "app/domain/openings/opening_trial_balance.h"

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/openings/party_opening_balance.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::UnorderedElementsAre;

class OpeningTrialBalanceTest : public InventoryTest {
 protected:
  void openings() {
    transaction([&](TransactionContext& tx) {
      tx.runAsync(
          "UPDATE app_settings SET enabled_currencies_json = '[\"USD\",\"EUR\"]' WHERE id = 1");
      const int64_t vendor = tx.runAsync(
                                   "INSERT INTO parties (sync_id, name, is_customer, is_vendor) "
                                   "VALUES ('party-mill', 'Mill', 0, 1)")
                                 .lastInsertRowId;
      PartyOpeningInput customer;
      customer.effectiveOn = "2024-01-01";
      customer.amounts = {{"USD", "500", std::nullopt}, {"EUR", "100", "1.2"}};
      postPartyOpeningBalance(tx, fixture_.services, PartyRole::Customer, partyId_, customer);
      PartyOpeningInput supplier;
      supplier.effectiveOn = "2024-01-01";
      supplier.amounts = {{"USD", "-200", std::nullopt}};
      postPartyOpeningBalance(tx, fixture_.services, PartyRole::Vendor, vendor, supplier);
      // Cash in the till and in a euro account.
      const int64_t till = integerMember(
          *tx.getFirstAsync("SELECT id FROM money_accounts WHERE sync_id = 'ma-till'"), "id");
      const int64_t euros = tx.runAsync(
                                  "INSERT INTO money_accounts (sync_id, name, names, kind, "
                                  "currency) VALUES ('ma-euro', 'Euro box', '{\"en\":\"Euro "
                                  "box\"}', 'cash', 'EUR')")
                                .lastInsertRowId;
      postMoneyAccountOpeningBalance(tx, fixture_.services, till, {"USD", "300", std::nullopt},
                                     "2024-01-01", std::nullopt);
      postMoneyAccountOpeningBalance(tx, fixture_.services, euros, {"EUR", "50", "1.2"},
                                     "2024-01-01", std::nullopt);
    });
  }

  std::string accountSyncId(const std::string& node) {
    std::string syncId;
    transaction([&](TransactionContext& tx) {
      syncId = textMember(*tx.getFirstAsync("SELECT sync_id FROM accounts WHERE code = ? OR code "
                                            "= 'chart:general-trading:' || ?",
                                            {node, node}),
                          "sync_id");
    });
    return syncId;
  }

  // Prepaid expenses 1,000.00 and the capital that, with the schedule's 780.00 (customer 500.00
  // and 100.00 EUR at 1.2, vendor -200.00, cash 300.00 and 50.00 EUR at 1.2), balances them.
  OpeningTrialBalanceInput approval() {
    OpeningTrialBalanceInput input;
    input.syncId = "opening-trial-1";
    input.effectiveOn = "2024-01-01";
    input.reason = "Books start here";
    input.evidenceRef = "Accounts of 2023";
    input.approvedBy = "installation-1";
    input.reviewed = true;
    input.lines = {{accountSyncId("prepaid_expenses"), 10000000},
                   {accountSyncId("capital_general"), -17800000}};
    return input;
  }

  std::string failure(const OpeningTrialBalanceInput& input) {
    try {
      transaction([&](TransactionContext& tx) {
        approveOpeningTrialBalance(tx, fixture_.services, input);
      });
    } catch (const OpeningTrialBalanceError& error) {
      return error.code();
    }
    return "none";
  }

  std::vector<std::string> openingEntry() {
    std::vector<std::string> lines;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT line.direction, account.code, line.base_amount_minor FROM journal_entries "
               "AS entry JOIN journal_lines AS line ON line.journal_entry_id = entry.id JOIN "
               "accounts AS account ON account.id = line.account_id WHERE entry.source_kind = "
               "'complete_opening' AND entry.purpose = 'opening'"))
        lines.push_back(textMember(row, "direction") + " " + textMember(row, "code") + " " +
                        std::to_string(integerMember(row, "base_amount_minor")));
    });
    return lines;
  }
};

TEST_F(OpeningTrialBalanceTest, ApprovalClearsOpeningEquityOnceOnly) {
  openings();
  struct Case {
    const char* name;
    std::function<void(OpeningTrialBalanceInput&)> change;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"not reviewed", [](auto& i) { i.reviewed = false; }, "opening_approval_required"},
      {"no evidence", [](auto& i) { i.evidenceRef = " "; }, "opening_approval_required"},
      {"not a date", [](auto& i) { i.effectiveOn = "2024-02-30"; }, "opening_approval_required"},
      {"unbalanced", [](auto& i) { i.lines[1].debitMinor = -17000000; }, "opening_unbalanced"},
      {"zero line",
       [](auto& i) {
         i.lines.push_back({"x", 0});
       },
       "opening_unbalanced"},
      {"same account twice", [](auto& i) { i.lines.push_back(i.lines[0]); }, "opening_unbalanced"},
      {"control account",
       [&](auto& i) { i.lines[0].accountSyncId = accountSyncId("accounts_receivable"); },
       "opening_schedule_invalid"},
      {"other date", [](auto& i) { i.effectiveOn = "2024-01-02"; }, "opening_schedule_invalid"},
      {"stock rows", [](auto& i) { i.stockLines = 1; }, "opening_schedule_invalid"},
  };
  for (const Case& c : cases) {
    OpeningTrialBalanceInput input = approval();
    c.change(input);
    EXPECT_EQ(failure(input), c.code) << c.name;
  }
  EXPECT_TRUE(openingEntry().empty());

  const OpeningTrialBalanceInput input = approval();
  Json approved;
  transaction([&](TransactionContext& tx) {
    approved = approveOpeningTrialBalance(tx, fixture_.services, input);
  });
  EXPECT_EQ(textMember(approved, "currency"), "USD");
  EXPECT_THAT(openingEntry(),
              UnorderedElementsAre("debit chart:general-trading:prepaid_expenses 10000000",
                                   "credit chart:general-trading:capital_general 17800000",
                                   "debit opening_balance_equity 7800000"));
  EXPECT_EQ(scalar("SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN "
                   "line.base_amount_minor ELSE -line.base_amount_minor END), 0) FROM "
                   "journal_lines AS line JOIN accounts AS account ON account.id = "
                   "line.account_id WHERE account.code = 'opening_balance_equity'"),
            0);
  const Json schedules = Json::parse(textMember(approved, "schedules_json"));
  EXPECT_EQ(schedules.at("controls").size(), 5u);

  // The identical approval answers the stored row; any other content is refused.
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(integerMember(approveOpeningTrialBalance(tx, fixture_.services, input), "id"),
              integerMember(approved, "id"));
  });
  OpeningTrialBalanceInput other = approval();
  other.reason = "Books start here again";
  EXPECT_EQ(failure(other), "opening_exists");
  EXPECT_EQ(openingEntry().size(), 3u);
}

TEST_F(OpeningTrialBalanceTest, MoneyAccountOpeningsAreOneEachInTheAccountsCurrency) {
  openings();
  struct Case {
    const char* account;
    PartyOpeningAmount amount;
    const char* code;
  };
  for (const Case& c : {Case{"ma-till", {"USD", "10", std::nullopt}, "opening_exists"},
                        Case{"ma-euro", {"USD", "10", std::nullopt}, "invalid_input"},
                        Case{"ma-none", {"USD", "10", std::nullopt}, "target_unavailable"}}) {
    std::string code = "none";
    try {
      transaction([&](TransactionContext& tx) {
        const auto row =
            tx.getFirstAsync("SELECT id FROM money_accounts WHERE sync_id = ?", {c.account});
        postMoneyAccountOpeningBalance(tx, fixture_.services, row ? integerMember(*row, "id") : 0,
                                       c.amount, "2024-01-01", std::nullopt);
      });
    } catch (const CatalogError& error) {
      code = error.code();
    }
    EXPECT_EQ(code, std::string("resources.opening-balances.errors.") + c.code) << c.account;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM opening_balances WHERE target = 'money_account'"), 2);
}

TEST_F(OpeningTrialBalanceTest, CancellingAnOpeningReversesItsEntry) {
  openings();
  const int64_t vendorOpening = scalar("SELECT id FROM opening_balances WHERE target = 'vendor'");
  auto cancel = [&](const std::string& reason) {
    std::string code = "none";
    try {
      transaction([&](TransactionContext& tx) {
        cancelOpeningBalance(tx, fixture_.services, vendorOpening, reason);
      });
    } catch (const CatalogError& error) {
      code = error.code();
    }
    return code;
  };
  EXPECT_EQ(cancel("  "), "resources.opening-balances.errors.reason_required");
  EXPECT_EQ(cancel("entered twice"), "none");
  EXPECT_EQ(cancel("again"), "resources.opening-balances.errors.target_unavailable");
  EXPECT_EQ(scalar("SELECT count(*) FROM opening_balances WHERE status = 'cancelled'"), 1);
  EXPECT_EQ(
      scalar("SELECT count(*) FROM opening_balance_heads WHERE document_id = ?", {vendorOpening}),
      0);
  // The reversal takes the 200.00 payable back out of opening balance equity.
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE source_kind = "
                   "'opening_balance_document' AND source_id = ? AND source_event = 'reversal' "
                   "AND description = 'entered twice · Mill'",
                   {vendorOpening}),
            1);
  EXPECT_EQ(scalar("SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN "
                   "line.base_amount_minor ELSE -line.base_amount_minor END), 0) FROM "
                   "journal_lines AS line JOIN accounts AS account ON account.id = "
                   "line.account_id WHERE account.code = 'accounts_payable'"),
            0);
}

TEST_F(OpeningTrialBalanceTest, CorrectionsReplaceTheCurrentOpening) {
  openings();
  const int64_t usd =
      scalar("SELECT id FROM opening_balances WHERE target = 'customer' AND currency = 'USD'");
  auto correct = [&](int64_t id, OpeningCorrection correction) {
    std::string code = "none";
    try {
      transaction([&](TransactionContext& tx) {
        correctOpeningBalance(tx, fixture_.services, id, correction);
      });
    } catch (const CatalogError& error) {
      code = error.code().substr(error.code().rfind('.') + 1);
    }
    return code;
  };
  auto receivable = [&] {
    return scalar(
        "SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
        "-line.base_amount_minor END), 0) FROM journal_lines AS line JOIN accounts AS account ON "
        "account.id = line.account_id WHERE account.code = 'accounts_receivable' AND "
        "line.currency = 'USD'");
  };
  EXPECT_EQ(correct(usd, {"2024-01-01", {"USD", "450", std::nullopt}, "recounted"}), "none");
  EXPECT_EQ(receivable(), 4500000);
  const int64_t current = scalar("SELECT id FROM opening_balances WHERE corrects_id = ?", {usd});
  struct Case {
    const char* name;
    int64_t id;
    OpeningCorrection correction;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"superseded", usd, {"2024-01-01", {"USD", "400", std::nullopt}, "x"}, "changed"},
      {"unchanged", current, {"2024-01-02", {"USD", "450", std::nullopt}, "x"}, "no_change"},
      {"earlier",
       current,
       {"2023-12-31", {"USD", "400", std::nullopt}, "x"},
       "date_before_opening"},
      {"other currency",
       current,
       {"2024-01-01", {"EUR", "400", "1.2"}, "x"},
       "keep_original_currencies"},
      {"no reason", current, {"2024-01-01", {"USD", "400", std::nullopt}, " "}, "reason_required"},
      {"unknown", 999999, {"2024-01-01", {"USD", "400", std::nullopt}, "x"}, "correction_required"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(correct(c.id, c.correction), c.code) << c.name;
  // The corrected opening cannot be cancelled under its correction.
  std::string code = "none";
  try {
    transaction(
        [&](TransactionContext& tx) { cancelOpeningBalance(tx, fixture_.services, usd, "x"); });
  } catch (const CatalogError& error) {
    code = error.code();
  }
  EXPECT_EQ(code, "resources.opening-balances.errors.dependent_correction");
  // A correction to zero clears the balance.
  EXPECT_EQ(correct(current, {"2024-01-01", {"USD", "0", std::nullopt}, "settled before"}), "none");
  EXPECT_EQ(receivable(), 0);
  // The schedule holds the openings in force only: without the customer's 500.00 USD the capital
  // is 500.00 less.
  OpeningTrialBalanceInput input = approval();
  input.lines[1].debitMinor = -12800000;
  EXPECT_EQ(failure(input), "none");
}

TEST_F(OpeningTrialBalanceTest, OrdinaryActivityFirstIsRefused) {
  openings();
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE products SET track_inventory = 0 WHERE id = ?", {productId_});
  });
  invoice(1, "2024-01-05");
  EXPECT_EQ(failure(approval()), "opening_before_activity");
}

}  // namespace
}  // namespace kestrova::app::testing
