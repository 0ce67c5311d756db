/*
 * Provisions a chart of accounts from a versioned template in a fixture database, runs the upgrade
 * steps on it and reads back account names and the stored template version. The steps have to run
 * in order: the version 3 step does nothing to a version 1 chart. Names edited by hand survive the
 * upgrades, and a workspace switched to business mode stays at version 2.
 */
#include <gtest/gtest.h>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_upgrade.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app {
namespace {

// Names are stored as JSON text keyed by language, so the column is parsed before a language is
// looked up. The account must exist, because the row is dereferenced directly.
Json upgradedNamesOf(TransactionContext& sql, const std::string& code) {
  return Json::parse(
      (*sql.getFirstAsync("SELECT names FROM accounts WHERE code = ?", SqlParams{code}))["names"]
          .get<std::string>());
}

TEST(ChartUpgrade, VersionsMoveForwardKeepingNamesUsersChanged) {
  testing::DomainFixture fixture;
  fixture.transaction([](TransactionContext& sql) {
    provisionWorkspaceChart(sql, generalTradingV1());
    sql.runAsync(
        "UPDATE accounts SET names = json_object('en', 'Main bank', 'ar', 'المصرف الرئيسي') "
        "WHERE code = 'bank_account'");
    sql.runAsync(
        "UPDATE accounts SET names = json_object('en', 'Retained earnings (accumulated losses)', "
        "'ar', 'أرباح مدورة') WHERE code = 'chart:general-trading:retained_earnings'");
    upgradeChartToVersion3(sql);  // not before version 2
    EXPECT_EQ(
        (*sql.getFirstAsync("SELECT template_version FROM account_chart"))["template_version"], 1);

    upgradeChartToVersion2(sql);
    EXPECT_EQ(upgradedNamesOf(sql, "cash_on_hand")["en"], "Legacy cash balances");
    EXPECT_EQ(upgradedNamesOf(sql, "bank_account")["en"], "Main bank");
    EXPECT_EQ((*sql.getFirstAsync("SELECT tree_behavior FROM accounts WHERE code = "
                                  "'chart:general-trading:buildings'"))["tree_behavior"],
              "collapse_single_child");
    EXPECT_EQ(upgradedNamesOf(sql, "chart:general-trading:buildings_cost")["en"], "Buildings");

    upgradeChartToVersion3(sql);
    EXPECT_EQ(upgradedNamesOf(sql, "chart:general-trading:buildings_depreciation")["ar"],
              generalTradingV3().findNode("buildings_depreciation")->names.at("ar"));
    EXPECT_EQ(upgradedNamesOf(sql, "chart:general-trading:retained_earnings")["ar"], "أرباح مدورة");
    EXPECT_EQ(
        (*sql.getFirstAsync("SELECT template_version FROM account_chart"))["template_version"], 3);
    EXPECT_TRUE(isWorkspaceChartComplete(sql));
  });
}

TEST(ChartUpgrade, ArabicWordingStaysForAWorkspaceTiedToABusiness) {
  testing::DomainFixture fixture;
  fixture.transaction([](TransactionContext& sql) {
    provisionChartTemplate(sql, generalTradingV2());
    // Puts the workspace into business mode before the upgrade, which then returns without an
    // error and leaves version 2 in place.
    sql.runAsync("UPDATE business_context_state SET mode = 'business', business_id = 7");
    upgradeChartToVersion3(sql);
    EXPECT_EQ(
        (*sql.getFirstAsync("SELECT template_version FROM account_chart"))["template_version"], 2);
  });
}

}  // namespace
}  // namespace kestrova::app
