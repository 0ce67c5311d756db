/*
 * Tests chart account sync in both directions on a database that has the default chart and one
 * seeded money account. Outgoing accounts are read page by page, and incoming payloads are applied
 * in transactions and then checked in the accounts table. Custom accounts can be added, renamed
 * and deleted by sync, while accounts of the template accept only names and a ledger number. A
 * refused payload and one whose parent has not arrived yet raise different errors.
 */
#include <gtest/gtest.h>

#include "app/domain/chart/chart_account_sync.h"
#include "app/domain/chart/chart_provisioning.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app {
namespace {

using testing::DomainFixture;

class ChartAccountSyncTest : public ::testing::Test {
 protected:
  // The money account is seeded before the chart is provisioned, so its ledger exists when the
  // outgoing test runs and can be seen to be left out.
  ChartAccountSyncTest() : fixture_(/*seedMoneyAccount=*/true) {
    fixture_.transaction(
        [](TransactionContext& sql) { provisionChartTemplate(sql, defaultChartTemplate()); });
  }

  // Returns an empty string when the payload was applied and committed. Only
  // ChartSyncRejectedError is caught; a missing dependency passes through, so the orphan case
  // below needs its own try block.
  std::string rejection(const Json& payload) {
    try {
      fixture_.transaction(
          [&](TransactionContext& sql) { applyIncomingChartAccount(sql, payload); });
    } catch (const ChartSyncRejectedError& error) {
      return error.what();
    }
    return "";
  }

  // Builds a payload that is accepted as it stands. Tests change one field of it, so a refusal can
  // be traced to that field.
  Json custom(const std::string& syncId, const std::string& number) {
    return Json{{"syncId", syncId},
                {"code", "custom:" + syncId},
                {"category", "expense"},
                {"names", {{"en", "Fuel"}}},
                {"accountNumber", number},
                {"isGroup", false},
                {"normalBalance", "debit"},
                {"isContra", false},
                {"parentSyncId", "coa-general-trading-administrative_expenses"}};
  }

  DomainFixture fixture_;
};

TEST_F(ChartAccountSyncTest, OutgoingSkipsMoneyLedgersAndSendsTheSyncVersion) {
  std::vector<Json> payloads;
  fixture_.transaction([&](TransactionContext& sql) {
    std::optional<std::string> after;
    // An empty cursor asks for the first page, and the page's last cursor is empty again, which
    // ends the loop. With 40 to a page, 103 accounts cross a page border at least twice.
    do {
      ChartAccountSyncPage page = chartAccountOutgoingPage(sql, after, 40);
      payloads.insert(payloads.end(), page.payloads.begin(), page.payloads.end());
      after = page.nextAfterSyncId;
    } while (after);
  });
  EXPECT_EQ(payloads.size(), 103u) << "the seeded cash account's ledger stays local";
  // The comparison is strict, so it also proves that no account is sent twice where two pages
  // meet.
  for (size_t index = 1; index < payloads.size(); ++index)
    EXPECT_LT(payloads[index - 1]["syncId"].get<std::string>(),
              payloads[index]["syncId"].get<std::string>());
  const auto cash = std::find_if(payloads.begin(), payloads.end(), [](const Json& payload) {
    return payload["syncId"] == "acct-cash_on_hand";
  });
  ASSERT_NE(cash, payloads.end());
  EXPECT_EQ((*cash)["templateVersion"], 1);
  EXPECT_EQ((*cash)["parentSyncId"], "coa-general-trading-cash");
  EXPECT_EQ((*cash)["accountNumber"], "110101");
}

TEST_F(ChartAccountSyncTest, IncomingCustomAccountsAreCheckedAndPlaced) {
  // This account must go in first: the cases below collide with its number and code, and then
  // rename and delete it.
  EXPECT_EQ(rejection(custom("account-1", "5390")), "");
  fixture_.transaction([](TransactionContext& sql) {
    // The payload names its parent by sync id, while the table links by row id, so the join shows
    // that the reference was resolved.
    const Json row = *sql.getFirstAsync(
        "SELECT a.account_number, p.code AS parent FROM accounts a JOIN accounts p ON p.id = "
        "a.parent_account_id WHERE a.sync_id = 'account-1'");
    EXPECT_EQ(row["account_number"], "5390");
    EXPECT_EQ(row["parent"], "chart:general-trading:administrative_expenses");
  });
  // The number belongs to account-1, whose number is not an unacknowledged local change.
  EXPECT_NE(rejection(custom("account-2", "5390")), "");
  // An expense that is not contra has a debit balance, so credit contradicts the payload's other
  // fields.
  Json wrongBalance = custom("account-3", "");
  wrongBalance["normalBalance"] = "credit";
  EXPECT_NE(rejection(wrongBalance), "");
  // Money ledgers are not taken from sync, just as they are not sent.
  Json moneyLedger = custom("acct-money-x", "");
  moneyLedger["code"] = "money:x";
  EXPECT_NE(rejection(moneyLedger), "");
  // The sync id is new but the code belongs to account-1, so the two would point to different
  // accounts.
  Json halfMatch = custom("account-9", "");
  halfMatch["code"] = "custom:account-1";  // another account's code
  EXPECT_NE(rejection(halfMatch), "");
  Json orphan = custom("account-4", "");
  orphan["parentSyncId"] = "account-not-yet-here";
  try {
    fixture_.transaction([&](TransactionContext& sql) { applyIncomingChartAccount(sql, orphan); });
    // Reached only when the call throws nothing. A missing parent must not be accepted silently.
    FAIL();
  } catch (const ChartSyncMissingDependencyError& error) {
    EXPECT_EQ(error.dependency(), "chart account parent");
  }
  // A rename only.
  EXPECT_EQ(rejection(Json{{"syncId", "account-1"},
                           {"code", "custom:account-1"},
                           {"category", "expense"},
                           {"names", {{"en", "Diesel"}}}}),
            "");
  // The rename carried no number, parent or balance and was still accepted. The new names replace
  // the stored JSON as a whole.
  fixture_.transaction([](TransactionContext& sql) {
    EXPECT_EQ(
        (*sql.getFirstAsync("SELECT names FROM accounts WHERE sync_id = 'account-1'"))["names"],
        R"({"en":"Diesel"})");
    applyIncomingChartAccountDelete(sql, "account-1");
    EXPECT_FALSE(sql.getFirstAsync("SELECT id FROM accounts WHERE sync_id = 'account-1'"));
    // The exception is caught inside the work function, so the transaction itself goes on and
    // commits the deletion of account-1.
    EXPECT_THROW(applyIncomingChartAccountDelete(sql, "acct-cash_on_hand"), ChartSyncRejectedError);
  });
}

TEST_F(ChartAccountSyncTest, IncomingTemplateAccountsOnlyTakeNamesAndLedgerNumbers) {
  EXPECT_EQ(rejection(Json{{"syncId", "acct-cash_on_hand"},
                           {"code", "cash_on_hand"},
                           {"category", "asset"},
                           {"names", {{"en", "Cash on hand"}, {"ar", "الصندوق الرئيسي"}}},
                           {"accountNumber", "110199"},
                           {"isGroup", true},
                           {"templateKey", "general-trading"},
                           {"templateVersion", 1},
                           {"templateNodeKey", "cash_control"}}),
            "");
  fixture_.transaction([](TransactionContext& sql) {
    // The payload also claimed isGroup true, which must be ignored. The names are compared as
    // parsed JSON, so the order of the keys in the stored text does not matter.
    const Json row = *sql.getFirstAsync(
        "SELECT names, account_number, is_group FROM accounts WHERE code = 'cash_on_hand'");
    // The legacy English name is upgraded to the template's wording; the user's Arabic stays.
    EXPECT_EQ(Json::parse(row["names"].get<std::string>()),
              Json::parse(R"({"en":"Legacy cash balances","ar":"الصندوق الرئيسي"})"));
    EXPECT_EQ(row["account_number"], "110199");
    EXPECT_EQ(row["is_group"], 0) << "structure never changes";
  });
  // The payload is consistent in itself, but its template key is not that of the provisioned
  // chart, so it is refused.
  EXPECT_NE(rejection(Json{{"syncId", "coa-other-chart-x"},
                           {"code", "chart:other-chart:x"},
                           {"category", "asset"},
                           {"names", {{"en", "X"}}},
                           {"templateKey", "other-chart"},
                           {"templateVersion", 1},
                           {"templateNodeKey", "x"}}),
            "");
}

}  // namespace
}  // namespace kestrova::app
