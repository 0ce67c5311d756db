/*
 * Checks how the accounting chart gets into a workspace's database: a first install, the upgrade
 * of accounts that predate templates, and the postponed install while business setup is pending.
 * Each test works inside a fixture transaction and reads the rows back with SQL, so it sees what
 * the provisioning calls stored and not just what they return. Refusals are compared by exact
 * message text. Steps within a test build on the rows left by earlier steps, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/localized_names.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app {
namespace {

using testing::DomainFixture;

// An empty result means that nothing was thrown. Anything not derived from std::exception passes
// through and fails the test.
std::string failure(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// The query becomes a subselect, so it must be a complete SELECT without a closing semicolon.
// COUNT(*) yields a row even when nothing matches, which is why the result is dereferenced
// unchecked.
int64_t count(TransactionContext& sql, const std::string& query) {
  return (*sql.getFirstAsync("SELECT COUNT(*) AS n FROM (" + query + ")"))["n"].get<int64_t>();
}

// The column holds JSON text, so it is parsed before tests compare it. The code must belong to an
// existing account, because the row is dereferenced unchecked.
Json namesOf(TransactionContext& sql, const std::string& code) {
  return Json::parse(
      (*sql.getFirstAsync("SELECT names FROM accounts WHERE code = ?", SqlParams{code}))["names"]
          .get<std::string>());
}

TEST(ChartProvisioning, AFreshWorkspaceGetsTheRequiredNodesWithTheirRoles) {
  DomainFixture fixture;
  fixture.transaction([](TransactionContext& sql) {
    // The check only reports the missing chart. The install right after it needs an empty chart
    // and succeeds, so nothing was created here.
    EXPECT_EQ(failure([&] { ensureAccountingInitialized(sql); }),
              "Accounting chart is missing; database migration must initialize it");
    provisionWorkspaceChart(sql, defaultChartTemplate());
    // The default template has 110 nodes, 7 of them optional, and only the required ones become
    // accounts: 110 - 7 = 103.
    EXPECT_EQ(count(sql, "SELECT id FROM accounts"), 103);
    EXPECT_EQ(count(sql, "SELECT id FROM accounts WHERE posting_role IS NOT NULL"), 16);
    EXPECT_EQ(count(sql, "SELECT id FROM accounts WHERE system_role IS NOT NULL"), 4);
    EXPECT_EQ(count(sql, "SELECT id FROM accounts WHERE parent_account_id IS NULL"), 5);
    // A node with a posting role uses that role as its account code and in its sync id. The parent
    // has no role, so its code is built from the template key and the node key.
    const Json cash = *sql.getFirstAsync(
        "SELECT a.sync_id, a.account_number, a.tree_behavior, p.code AS parent FROM accounts a "
        "JOIN accounts p ON p.id = a.parent_account_id WHERE a.code = 'cash_on_hand'");
    EXPECT_EQ(cash["sync_id"], "acct-cash_on_hand");
    EXPECT_EQ(cash["account_number"], "110101");
    EXPECT_EQ(cash["tree_behavior"], "hide_when_unused");
    EXPECT_EQ(cash["parent"], "chart:general-trading:cash");
    EXPECT_EQ((*sql.getFirstAsync("SELECT system_role FROM accounts WHERE code = "
                                  "'chart:general-trading:inventory_shrinkage'"))["system_role"],
              "inventory_loss");
    EXPECT_EQ(
        (*sql.getFirstAsync("SELECT template_version FROM account_chart"))["template_version"], 3);
    EXPECT_TRUE(isWorkspaceChartComplete(sql));
    EXPECT_NO_THROW(ensureAccountingInitialized(sql));

    // Provisioning again changes nothing; another version needs a migration.
    sql.runAsync("UPDATE accounts SET updated_at = 'marker'");
    provisionChartTemplate(sql, defaultChartTemplate());
    // A row that was rewritten with a new updated_at would lose the marker and be counted here.
    EXPECT_EQ(count(sql, "SELECT id FROM accounts WHERE updated_at <> 'marker'"), 0);
    EXPECT_EQ(failure([&] { provisionChartTemplate(sql, generalTradingV2()); }),
              "Changing an installed chart requires an explicit migration");
    // Unlike provisionChartTemplate, this call is for the first install only and refuses even the
    // version that is already there.
    EXPECT_EQ(failure([&] { provisionWorkspaceChart(sql, defaultChartTemplate()); }),
              "Initial chart provisioning requires an empty chart");

    // Clearing one role leaves all 103 accounts in place, so completeness depends on the roles
    // too, not just on the number of accounts.
    sql.runAsync("UPDATE accounts SET system_role = NULL WHERE system_role = 'inventory'");
    EXPECT_FALSE(isWorkspaceChartComplete(sql));
  });
}

TEST(ChartProvisioning, LegacyAccountsAdoptTemplateNamesUnlessTheUserRenamedThem) {
  DomainFixture fixture;
  fixture.transaction([](TransactionContext& sql) {
    // Recreates the state before templates: 16 accounts, as many as the template has posting
    // roles, and no chart installed.
    seedBaseAccounts(sql);
    EXPECT_EQ(count(sql, "SELECT id FROM accounts"), 16);
    sql.runAsync(
        "UPDATE accounts SET names = json_object('en', 'Main bank', 'ar', 'الحساب المصرفي') "
        "WHERE code = 'bank_account'");
    seedBaseAccounts(sql);  // names already stored win
    EXPECT_EQ(namesOf(sql, "bank_account")["en"], "Main bank");
    // A custom account without a parent, from before templates.
    sql.runAsync(
        "INSERT INTO accounts (sync_id, code, category, names) VALUES "
        "('account-x', 'custom:account-x', 'expense', '{\"en\":\"Fuel\"}')");

    // The seeded accounts are matched to template nodes and updated in place, while the remaining
    // nodes are inserted.
    provisionChartTemplate(sql, generalTradingV1());
    EXPECT_EQ(namesOf(sql, "cash_on_hand"),
              Json::parse(R"({"en":"Cash control account","ar":"حساب مراقبة الصندوق"})"));
    // Adoption is decided for each language separately: the English text set by the user stays,
    // while the Arabic one is replaced by the template's.
    EXPECT_EQ(namesOf(sql, "bank_account"),
              Json::parse(R"({"en":"Main bank","ar":"حساب مراقبة المصارف"})"));
    // The 16 seeded accounts count towards the 103, so 87 are new: 16 + 87 + 1 custom account =
    // 104.
    EXPECT_EQ(count(sql, "SELECT id FROM accounts"), 103 + 1);
    // The custom account had no parent, so provisioning hangs it under the template's expenses
    // node, in line with its category.
    const Json fuel = *sql.getFirstAsync(
        "SELECT p.code FROM accounts a JOIN accounts p ON p.id = a.parent_account_id "
        "WHERE a.code = 'custom:account-x'");
    EXPECT_EQ(fuel["code"], "chart:general-trading:expenses");
    // The account keeps its old code, bank_account, and is tied to the template through the node
    // key, which differs from it.
    EXPECT_EQ((*sql.getFirstAsync("SELECT sync_id, template_node_key FROM accounts WHERE code = "
                                  "'bank_account'"))["template_node_key"],
              "bank_control");
  });
}

TEST(ChartProvisioning, PendingBusinessSetupDefersTheChart) {
  // The seeded wallet ledger, as the chart code writes it and as SQL's json_object writes it
  // (Arabic first): both are the seeded names.
  const BaseAccount& wallet = *findBaseAccount("wallet_account");
  // Both seedings leave a single wallet account with the same texts but a different key order, so
  // the test for an untouched ledger must not depend on the order in the stored JSON.
  const std::vector<std::function<void(TransactionContext&)>> seedings = {
      [](TransactionContext& sql) {
        seedBaseAccounts(sql);
        sql.runAsync("DELETE FROM accounts WHERE code <> 'wallet_account'");
      },
      [&](TransactionContext& sql) {
        sql.runAsync(
            "INSERT INTO accounts (sync_id, code, category, names, posting_role) VALUES "
            "('acct-wallet_account', 'wallet_account', 'asset', json_object('ar', ?, 'en', ?), "
            "'wallet_account')",
            SqlParams{std::string(wallet.arabicName), std::string(wallet.englishName)});
      },
  };
  for (const auto& seed : seedings) {
    DomainFixture fixture;
    fixture.transaction([&](TransactionContext& sql) {
      // This row marks the business setup as pending, which makes provisionChartTemplate defer the
      // install. It has to exist before that call.
      sql.runAsync("INSERT INTO business_accounting_setup (id, mode) VALUES (1, 'join')");
      seed(sql);
      provisionChartTemplate(sql, defaultChartTemplate());
      EXPECT_EQ(count(sql, "SELECT id FROM accounts"), 0) << "the untouched wallet ledger goes";
    });
  }
  DomainFixture fixture;
  fixture.transaction([](TransactionContext& sql) {
    sql.runAsync("INSERT INTO business_accounting_setup (id, mode) VALUES (1, 'join')");
    seedBaseAccounts(sql);
    sql.runAsync("DELETE FROM accounts WHERE code <> 'wallet_account'");
    // Only the English name changes. One edited language is enough to make the ledger count as the
    // user's own, so provisioning refuses instead of deleting it.
    sql.runAsync(
        "UPDATE accounts SET names = json_object('en', 'My wallets', 'ar', ?) WHERE code = "
        "'wallet_account'",
        SqlParams{std::string(findBaseAccount("wallet_account")->arabicName)});
    EXPECT_EQ(failure([&] { provisionChartTemplate(sql, defaultChartTemplate()); }),
              "Deferred chart provisioning requires an empty chart")
        << "a renamed wallet ledger stays";
    sql.runAsync("DELETE FROM accounts");
    // With no accounts left the call succeeds but installs nothing, so account_chart stays empty.
    provisionChartTemplate(sql, defaultChartTemplate());
    EXPECT_EQ(count(sql, "SELECT id FROM account_chart"), 0);
    // A pending setup has its own exception type, which lets callers tell it from a chart that is
    // really missing.
    EXPECT_THROW(ensureAccountingInitialized(sql), BusinessAccountingSetupPendingError);
    // While setup is pending the result is empty. Without a pending setup the same call throws
    // when there is no chart.
    EXPECT_EQ(seedSettlementRoundingAccount(sql), std::nullopt);
    // Any account other than the untouched wallet ledger blocks deferral; this one is custom and
    // has no names.
    sql.runAsync(
        "INSERT INTO accounts (sync_id, code, category) VALUES ('account-y', 'custom:y', "
        "'asset')");
    EXPECT_EQ(failure([&] { provisionChartTemplate(sql, defaultChartTemplate()); }),
              "Deferred chart provisioning requires an empty chart");
  });
}

TEST(ChartProvisioning, SettlementRoundingIsSeededFromTheTemplate) {
  DomainFixture fixture;
  fixture.transaction([](TransactionContext& sql) {
    EXPECT_EQ(failure([&] { seedSettlementRoundingAccount(sql); }), "Accounting chart is missing");
    provisionWorkspaceChart(sql, defaultChartTemplate());
    const int64_t id = *seedSettlementRoundingAccount(sql);
    // Removing just this account leaves the chart installed, so the next call has to create it
    // again from the template.
    sql.runAsync("DELETE FROM accounts WHERE id = ?", SqlParams{id});
    const int64_t again = *seedSettlementRoundingAccount(sql);
    // The lookup uses the second id, because the recreated row need not get the old one back.
    const Json row = *sql.getFirstAsync(
        "SELECT a.account_number, p.code AS parent FROM accounts a JOIN accounts p ON p.id = "
        "a.parent_account_id WHERE a.id = ?",
        SqlParams{again});
    EXPECT_EQ(row["account_number"], "5702");
    EXPECT_EQ(row["parent"], "chart:general-trading:other_expenses");
  });
}

}  // namespace
}  // namespace kestrova::app
