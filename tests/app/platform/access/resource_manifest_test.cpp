#include "app/platform/access/resource_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/platform/access/module_pages.h"

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;

TEST(ResourceManifest, HasEveryResourceWithRoutesAndTitlesDerivedFromItsKey) {
  ASSERT_EQ(resourceManifest().size(), 53u);
  for (const auto& [key, entry] : resourceManifest()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(entry.key, key);
    EXPECT_TRUE(entry.list.starts_with("/modules/" + entry.module + "/"));
    EXPECT_EQ(entry.create, entry.list + "/create");
    EXPECT_EQ(entry.detailTemplate, entry.list + "/{id}");
    EXPECT_EQ(entry.titleTx, "resources." + key + ".title");
    EXPECT_EQ(entry.createTitleTx, "resources." + key + ".create.title");
    EXPECT_FALSE(entry.detailParam.empty());
    EXPECT_FALSE(entry.access.namespaceName.empty());
    for (const std::string& permission : entry.access.allPermissions())
      EXPECT_EQ(permission.find(' '), std::string::npos) << permission;
  }
}

TEST(ResourceManifest, ReadsTheNotesOfEachRow) {
  const ResourceEntry& journals = *findResource("journal-entries");
  EXPECT_THAT(journals.screens, ElementsAre("list", "create", "detail"));
  // ElementsAre compares order and length as well as content, so reordering the declared actions
  // fails here.
  EXPECT_THAT(*journals.access.actions, ElementsAre("view", "create", "update"));
  // "post" is not among the three actions above, yet it has a permission: permissionFor answers
  // for more names than the actions list holds.
  EXPECT_EQ(*journals.access.permissionFor("post"), "accounting.journal_entries.submit");

  const ResourceEntry& receipts = *findResource("pos-receipts");
  EXPECT_THAT(receipts.screens, ElementsAre("list"));
  EXPECT_EQ(*receipts.access.permissionFor("refund"), "pos.refund");
  EXPECT_FALSE(receipts.quickCreate);

  const ResourceEntry& company = *findResource("company-settings");
  EXPECT_TRUE(company.single);
  EXPECT_EQ(*company.access.permissionFor("share-policy"), "business.sync.manage");
  EXPECT_EQ(company.detailParam, "id");

  EXPECT_TRUE(findResource("categories")->quickCreate);
  // An absent actions value is a state of its own, different from an empty list.
  EXPECT_FALSE(findResource("categories")->access.actions.has_value());
  EXPECT_THAT(findResource("locations")->access.operations,
              ::testing::Contains(ResourceOperation{"restore", "stock.locations.restore"}));
  EXPECT_EQ(findResource("destinations")->list, "/modules/settings/invoices/destinations");

  // The requirements are a list of groups: one group with a single permission, then one with two.
  // The order of the groups and within them is checked.
  const ResourceEntry& matching = *findResource("payment-matching");
  EXPECT_THAT(matching.access.requirements,
              ElementsAre(ElementsAre("treasury.payments.view"),
                          ElementsAre("sales.invoices.view", "purchase.bills.view")));
  // An action without a permission gives an empty optional, so callers must test the result before
  // reading it.
  EXPECT_FALSE(matching.access.permissionFor("submit").has_value());
  EXPECT_EQ(findResource("nope"), nullptr);
}

// The settings pages, currency conversions and users guard themselves unlike other resources.
TEST(ResourceManifest, GuardsTheUnusualResourcesAsDeclared) {
  EXPECT_EQ(findResource("general-settings")->access.view, "settings.general.update");
  EXPECT_EQ(findResource("invoice-settings")->access.view, "settings.invoices.update");
  EXPECT_EQ(findResource("pos-settings")->access.view, "settings.general.update");

  // View, create, update and delete share one permission here and only submit has its own, so a
  // caller cannot build the name from namespace and action.
  const ResourceAccess& conversions = findResource("currency-conversions")->access;
  for (const char* action : {"view", "create", "update", "delete"})
    EXPECT_EQ(*conversions.permissionFor(action), "treasury.view") << action;
  EXPECT_EQ(*conversions.permissionFor("submit"), "treasury.currency_conversions.submit");

  const ResourceAccess& users = findResource("users")->access;
  EXPECT_EQ(users.listPermission, "business.members.view");
  EXPECT_EQ(users.create, "business.members.manage");
  EXPECT_TRUE(users.isIdentity());
}

TEST(ResourceManifest, FindsResourcesByNamespace) {
  // The key cannot be worked out from the namespace: stock.transfers belongs to
  // inventory-transfers. A bare module name such as accounting matches nothing, although longer
  // namespaces begin with it.
  EXPECT_EQ(findResourceByNamespace("accounting.chart_of_accounts")->key, "chart-of-accounts");
  EXPECT_EQ(findResourceByNamespace("settings.exchange_rates")->key, "exchange-rates");
  EXPECT_EQ(findResourceByNamespace("stock.transfers")->key, "inventory-transfers");
  EXPECT_EQ(findResourceByNamespace("accounting"), nullptr);
}

TEST(PermissionCatalogue, UnitesResourcesPlatformAndCapabilitiesButNotIdentityResources) {
  for (const char* permission :
       {"sales.invoices.submit", "accounting.fiscal_transfers.update", "treasury.view",
        "settings.view", "business.pairing.manage", "business.members.view",
        "business.members.manage", "ai.assistant.view", "reports.income_expense_summary.view",
        "reports.realized_fx.view", "pos.sell", "stock.locations.restore"})
    EXPECT_TRUE(isCataloguedPermission(permission)) << permission;
  for (const char* permission : {"users.profile.view", "users.profile.update",
                                 "users.profile.delete", "stock.alerts.manage", "sales"})
    EXPECT_FALSE(isCataloguedPermission(permission)) << permission;
  // The same name is refused by the catalogue above, so identity permissions are kept in a
  // separate set.
  EXPECT_TRUE(identityPermissions().count("users.profile.view"));
}

TEST(PermissionCatalogue, DeclaresModuleAndReportPermissions) {
  EXPECT_EQ(modulePermission("sales"), "sales.view");
  EXPECT_EQ(modulePermission("settings"), "settings.view");
  EXPECT_EQ(modulePermission("reports"), "reports.view");
  // A module may have no permission of its own even though resources live under it, hence the
  // optional result.
  EXPECT_FALSE(modulePermission("accounting").has_value());
  EXPECT_EQ(reportPermissions().size(), 13u);
  EXPECT_EQ(findReport("accounts-payable")->module, "purchase");
  EXPECT_EQ(findReport("balance-summary")->permission, "reports.balance_summary.view");
  EXPECT_EQ(findReport("nope"), nullptr);
  // Checked in one direction only: a resource may not name an unknown module, but a module without
  // resources would pass.
  for (const auto& [key, entry] : resourceManifest())
    EXPECT_THAT(applicationModules(), ::testing::Contains(entry.module)) << key;
}

TEST(ModulePages, DeclareReportAndSellPagesAndRefuseUndeclaredOnes) {
  EXPECT_THAT(requireModulePage("accounting", "trial-balance").permissions,
              ElementsAre("reports.trial_balance.view"));
  EXPECT_THAT(requireModulePage("pos", "sell").permissions,
              ElementsAre("pos.sell", "pos.sessions.open", "pos.sessions.close"));
  EXPECT_EQ(modulePages("reports").size(), 2u);
  // With the 13 reports counted above, this makes 14 pages: one for each report and one more for
  // the sell page.
  EXPECT_EQ(applicationModulePages().size(), reportPermissions().size() + 1);
  // Caught by hand rather than with EXPECT_THROW because the message text, which names module and
  // page, is checked as well.
  try {
    requireModulePage("stock", "barcodes");
    FAIL() << "an undeclared page was accepted";
  } catch (const MissingPageAccessError& error) {
    EXPECT_STREQ(error.what(), "Missing page access declaration: stock/barcodes");
  }
  // A report is declared only under its own module.
  EXPECT_THROW(requireModulePage("sales", "trial-balance"), MissingPageAccessError);
}

}  // namespace
}  // namespace kestrova::app
