/*
 * Checks the permission rules as functions of a business context, without a database. Most tests
 * walk a table of named cases built from two helpers, one for a personal context and one for a
 * business member with given grants and status. They cover the single permission question, the
 * upgrade of stored grants by policy version, the opening of modules, the roles a member may
 * assign and the permissions behind resource actions. The text of each case names the rule it
 * holds and is printed when it fails.
 */
#include "app/platform/access/business_permissions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;

// A context with nothing set is personal, so no field needs filling in.
BusinessContext personal() {
  return BusinessContext{};
}

// Builds a business member whose role and role label are the same. The status is active unless a
// case passes another.
BusinessContext member(std::string role, PermissionGrants grants, std::string status = "active") {
  BusinessContext context;
  context.mode = "business";
  context.businessId = 7;
  context.businessName = "Shop";
  context.role = role;
  context.roleLabel = role;
  context.membershipStatus = status;
  context.policyVersion = 29;
  context.permissions = std::move(grants);
  return context;
}

// One question to canUseBusinessPermission with its expected answer.
struct PermissionCase {
  const char* name;
  BusinessContext context;
  const char* permission;
  bool expected;
};

TEST(BusinessPermissions, AnswersEachCaseOfTheTable) {
  // An older grant can stand in for a newer name, as treasury.items.view does for
  // treasury.money_accounts.view. It counts only when the newer name has no entry of its own, so
  // an explicit false wins, and it does not work in the other direction.
  const PermissionCase cases[] = {
      {"personal grants catalogued", personal(), "sales.invoices.view", true},
      {"personal grants capabilities", personal(), "reports.trial_balance.view", true},
      {"personal never views members", personal(), "business.members.view", false},
      {"personal never manages members", personal(), "business.members.manage", false},
      {"personal refuses unknown", personal(), "sales.invoices.approve", false},
      {"personal refuses retired names", personal(), "stock.alerts.manage", false},
      {"staff without grant", member("staff", {}), "sales.invoices.view", false},
      {"staff with grant", member("staff", {{"sales.invoices.view", true}}), "sales.invoices.view",
       true},
      {"staff with false grant", member("staff", {{"sales.invoices.view", false}}),
       "sales.invoices.view", false},
      {"owner without grant", member("owner", {}), "sales.invoices.view", false},
      {"owner with grant", member("owner", {{"sales.invoices.view", true}}), "sales.invoices.view",
       true},
      {"null permissions",
       [] {
         // Absent grants differ from an empty map, which the earlier owner case covers; both must
         // refuse. The lambda is called on the spot because the change needs a statement inside
         // the initializer.
         BusinessContext context = member("owner", {});
         context.permissions.reset();
         return context;
       }(),
       "sales.invoices.view", false},
      {"revoked ignores grants", member("staff", {{"sales.invoices.view", true}}, "revoked"),
       "sales.invoices.view", false},
      {"pending ignores grants", member("staff", {{"sales.invoices.view", true}}, "pending"),
       "sales.invoices.view", false},
      {"grant of an unknown name", member("staff", {{"sales.anything", true}}), "sales.anything",
       false},
      {"legacy alias stands in", member("staff", {{"treasury.items.view", true}}),
       "treasury.money_accounts.view", true},
      {"legacy alias to settings", member("staff", {{"settings.general.update", true}}),
       "stock.price_lists.delete", true},
      {"legacy alias to products", member("staff", {{"stock.products.update", true}}),
       "stock.reconciliations.cancel", true},
      {"own grant beats alias",
       member("staff", {{"treasury.items.view", true}, {"treasury.money_accounts.view", false}}),
       "treasury.money_accounts.view", false},
      {"alias is not reversed", member("staff", {{"treasury.money_accounts.view", true}}),
       "treasury.items.view", false},
      {"identity resource needs no grant", member("staff", {}), "users.profile.update", true},
      {"identity resource while revoked", member("staff", {}, "revoked"), "users.profile.view",
       true},
      {"identity resource in personal mode", personal(), "users.profile.delete", true},
      {"member creation stays a business grant", member("staff", {}), "business.members.manage",
       false},
      {"member management granted", member("owner", {{"business.members.manage", true}}),
       "business.members.manage", true},
      {"member list granted", member("staff", {{"business.members.view", true}}),
       "business.members.view", true},
      {"inventory closing is enabled",
       member("staff", {{"accounting.inventory_closes.finalize", true}}),
       "accounting.inventory_closes.finalize", true},
  };
  for (const PermissionCase& test : cases)
    EXPECT_EQ(canUseBusinessPermission(test.context, test.permission), test.expected) << test.name;
}

// One set of stored grants, the policy version it was saved under and the grants expected after
// the upgrade. An empty version means that it is unknown.
struct UpgradeCase {
  const char* name;
  PermissionGrants grants;
  std::optional<std::int64_t> policyVersion;
  PermissionGrants expected;
};

// At 27, or with no known version, submit is worked out from update, and a submit without an
// update is removed. At 28 only a submit that is already present is rewritten or dropped, and an
// absent one stays absent. From 29 on submit is left as stored. Copying the older aliases and
// dropping stock.alerts.manage happen at 29 as well.
TEST(BusinessPermissions, UpgradesStoredGrantsByPolicyVersion) {
  // In the old transfer case update is false but update_draft is true, so the folded update
  // becomes true and submit follows it. The old draft and post names vanish, and
  // stock.reconciliations.post leaves no submit because there is no reconciliation update to
  // derive it from.
  const UpgradeCase cases[] = {
      {"27 derives submit from update",
       {{"sales.invoices.update", true}},
       27,
       {{"sales.invoices.update", true}, {"sales.invoices.submit", true}}},
      {"27 derives a false submit",
       {{"sales.invoices.update", false}, {"sales.invoices.submit", true}},
       27,
       {{"sales.invoices.update", false}, {"sales.invoices.submit", false}}},
      {"27 removes submit without counterpart", {{"purchase.bills.submit", true}}, 27, {}},
      {"unknown version behaves as old",
       {{"treasury.view", true}},
       std::nullopt,
       {{"treasury.view", true}, {"treasury.currency_conversions.submit", true}}},
      {"28 leaves absent submit absent",
       {{"sales.invoices.update", true}},
       28,
       {{"sales.invoices.update", true}}},
      {"28 rewrites present submit",
       {{"sales.invoices.update", false}, {"sales.invoices.submit", true}},
       28,
       {{"sales.invoices.update", false}, {"sales.invoices.submit", false}}},
      {"28 drops present submit without counterpart", {{"sales.invoices.submit", true}}, 28, {}},
      {"29 keeps grants as they are",
       {{"sales.invoices.update", true}, {"stock.transfers.update_draft", true}},
       29,
       {{"sales.invoices.update", true}, {"stock.transfers.update_draft", true}}},
      {"old transfer permissions fold into update and submit",
       {{"stock.transfers.update", false},
        {"stock.transfers.update_draft", true},
        {"stock.transfers.post", true},
        {"stock.reconciliations.post", true}},
       27,
       {{"stock.transfers.update", true}, {"stock.transfers.submit", true}}},
      {"aliases copied and alerts.manage dropped at any version",
       {{"stock.alerts.manage", true}},
       29,
       {{"stock.alerts.create", true},
        {"stock.alerts.update", true},
        {"stock.alerts.delete", true}}},
      {"alias never overwrites",
       {{"treasury.items.view", true}, {"treasury.money_accounts.view", false}},
       30,
       {{"treasury.items.view", true}, {"treasury.money_accounts.view", false}}},
      {"alias feeds a derived submit",
       {{"stock.products.update", true}},
       27,
       {{"stock.products.update", true},
        {"stock.reconciliations.update", true},
        {"stock.reconciliations.delete", true},
        {"stock.reconciliations.cancel", true},
        {"stock.reconciliations.submit", true}}},
  };
  // The last case depends on the order of steps: stock.products.update is first copied to
  // stock.reconciliations.update, and only then can the submit be derived from that copy. Deriving
  // before copying would lose it.
  for (const UpgradeCase& test : cases)
    EXPECT_EQ(upgradeResourcePermissions(test.grants, test.policyVersion), test.expected)
        << test.name;
}

// One question to canUseBusinessModule. The module is given by its short key, such as "sales", not
// by a permission name.
struct ModuleCase {
  const char* name;
  BusinessContext context;
  const char* module;
  bool expected;
};

// Personal mode opens modules without grants, and a revoked member opens none even with the
// module's own permission. For an active member a module opens through its own view permission or
// through certain pages and contents that belong to it.
TEST(BusinessPermissions, OpensModulesByPageModuleOrContentPermission) {
  // What counts as content differs by module. A single invoice permission does not open sales, but
  // a journal entry permission opens accounting. The payables report opens purchase, the module it
  // is shown under, while the trial balance permission does not open reports. Settings opens for
  // activity or prints, yet not for settings.general.update.
  const ModuleCase cases[] = {
      {"personal opens everything", personal(), "accounting", true},
      {"personal opens reports", personal(), "reports", true},
      {"revoked opens nothing", member("owner", {{"sales.view", true}}, "revoked"), "sales", false},
      {"module permission", member("staff", {{"sales.view", true}}), "sales", true},
      {"other module stays closed", member("staff", {{"sales.view", true}}), "purchase", false},
      {"resource alone does not open a guarded module",
       member("staff", {{"sales.invoices.view", true}}), "sales", false},
      {"report page opens its module", member("staff", {{"reports.accounts_payable.view", true}}),
       "purchase", true},
      {"report page of another module", member("staff", {{"reports.trial_balance.view", true}}),
       "reports", false},
      {"accounting opens with a resource",
       member("staff", {{"accounting.journal_entries.view", true}}), "accounting", true},
      {"accounting opens with its dashboard",
       member("staff", {{"accounting.dashboard.view", true}}), "accounting", true},
      {"accounting closed without content", member("staff", {{"sales.view", true}}), "accounting",
       false},
      {"sell page opens pos", member("staff", {{"pos.sessions.close", true}}), "pos", true},
      {"settings by activity", member("staff", {{"business.activity.view", true}}), "settings",
       true},
      {"settings by prints", member("staff", {{"settings.prints.create", true}}), "settings", true},
      {"settings by module permission", member("staff", {{"settings.view", true}}), "settings",
       true},
      {"settings closed", member("staff", {{"settings.general.update", true}}), "settings", false},
      {"reports by module permission", member("staff", {{"reports.view", true}}), "reports", true},
      {"reports by own page", member("staff", {{"reports.balance_summary.view", true}}), "reports",
       true},
  };
  for (const ModuleCase& test : cases)
    EXPECT_EQ(canUseBusinessModule(test.context, test.module), test.expected) << test.name;
}

TEST(BusinessPermissions, AssignsRolesByManagementAndOwnRole) {
  // The order is part of the check: staff comes before owner.
  EXPECT_THAT(assignableMembershipRoles(member("owner", {{"business.members.manage", true}})),
              ElementsAre("staff", "owner"));
  // The right to manage members is not enough to hand out ownership; only a member who is an owner
  // may do that.
  EXPECT_THAT(assignableMembershipRoles(member("staff", {{"business.members.manage", true}})),
              ElementsAre("staff"));
  // The owner role without the management grant assigns nothing, and neither does a revoked owner
  // who has the grant.
  EXPECT_TRUE(assignableMembershipRoles(member("owner", {})).empty());
  EXPECT_TRUE(
      assignableMembershipRoles(member("owner", {{"business.members.manage", true}}, "revoked"))
          .empty());
  // Personal mode has no members to manage, so the list is empty although most other permissions
  // are granted there.
  EXPECT_TRUE(assignableMembershipRoles(personal()).empty());
}

TEST(BusinessPermissions, ScopeChangesWithEveryPermissionRelevantField) {
  const BusinessContext base = member("staff", {{"sales.view", true}});
  const std::string scope = businessPermissionScope(base);
  // A context built separately from equal values must give the same scope, so the scope depends on
  // content and not on the object.
  EXPECT_EQ(businessPermissionScope(member("staff", {{"sales.view", true}})), scope);
  // Seven copies of the base, each changed in exactly one field below. A new field that affects
  // permissions needs another copy and a larger count here.
  std::vector<BusinessContext> changed(7, base);
  changed[0].mode = "personal";
  changed[1].businessId = 8;
  changed[2].role = "owner";
  changed[3].roleLabel = "manager";
  changed[4].membershipStatus = "revoked";
  changed[5].policyVersion = 30;
  (*changed[6].permissions)["sales.view"] = false;
  for (size_t index = 0; index < changed.size(); ++index)
    EXPECT_NE(businessPermissionScope(changed[index]), scope) << index;
  BusinessContext renamed = base;
  // The name has no bearing on permissions, so renaming the business must leave the scope as it
  // was.
  renamed.businessName = "Another name";
  EXPECT_EQ(businessPermissionScope(renamed), scope);
}

TEST(BusinessPermissions, AssertNamesTheMissingPermission) {
  // The permission comes first here and the context second, the reverse of
  // canUseBusinessPermission.
  EXPECT_NO_THROW(assertBusinessPermission("sales.view", personal()));
  try {
    assertBusinessPermission("sales.invoices.submit", member("staff", {}));
    // FAIL returns from the test without throwing, so the catch below does not see it and the
    // remaining checks are skipped.
    FAIL() << "no error";
  } catch (const BusinessPermissionError& error) {
    EXPECT_STREQ(error.what(), "Missing business permission: sales.invoices.submit");
    EXPECT_EQ(error.code(), "business_permission_denied");
    EXPECT_EQ(error.permission(), "sales.invoices.submit");
  }
  // The context passed in is a temporary that is gone after this statement, so the returned check
  // must hold what it needs itself and not refer back to it.
  const auto check = resourcePermissionCheck(member("staff", {{"pos.sell", true}}));
  EXPECT_TRUE(check("pos.sell"));
  EXPECT_FALSE(check("pos.refund"));
}

TEST(BusinessPermissions, ResourceActionsNeedTheirPermissionAndEveryRequirement) {
  // For users, list and view need different permissions: the list shows the members of the
  // business, while view falls under the profile permission that needs no grant. For invoices,
  // list simply uses the view permission.
  EXPECT_EQ(resourceActionPermission("users", "list"), "business.members.view");
  EXPECT_EQ(resourceActionPermission("users", "view"), "users.profile.view");
  EXPECT_EQ(resourceActionPermission("invoices", "list"), "sales.invoices.view");
  EXPECT_EQ(resourceActionPermission("invoices", "submit"), "sales.invoices.submit");
  // An unknown action of a known resource and an unknown resource both give no permission, so a
  // caller has to handle the empty result before using it.
  EXPECT_FALSE(resourceActionPermission("invoices", "explode").has_value());
  EXPECT_FALSE(resourceActionPermission("nope", "view").has_value());

  const BusinessContext staff = member("staff", {{"business.members.manage", true}});
  // Managing members does not include listing them, so the list is reported as missing while
  // creating a user is allowed.
  EXPECT_EQ(missingResourcePermission(staff, "users", "list"), "business.members.view");
  EXPECT_EQ(missingResourcePermission(staff, "users", "create"), std::nullopt);
  // When the action has no permission to report, the answer is resource and action joined by a
  // dot, so an unknown action counts as refused and not as unrestricted.
  EXPECT_EQ(missingResourcePermission(staff, "invoices", "explode"), "invoices.explode");

  // Creating a payment match asks for more than its own allocate permission. This member may view
  // and allocate payments but can see neither invoices nor bills, and sales.invoices.view is the
  // name reported.
  const BusinessContext allocator =
      member("staff", {{"treasury.payments.view", true}, {"treasury.payments.allocate", true}});
  EXPECT_EQ(missingResourcePermission(allocator, "payment-matching", "create"),
            "sales.invoices.view");
  // The bill permission is added while the invoice one is still absent, and nothing is missing any
  // more. Either of the two is therefore enough, even though the message above names only
  // invoices.
  PermissionGrants withBills = *allocator.permissions;
  withBills["purchase.bills.view"] = true;
  EXPECT_EQ(missingResourcePermission(member("staff", withBills), "payment-matching", "create"),
            std::nullopt);
  // With the allocate grant alone, both the payment view and the document view are missing, and
  // the payment view is the one reported.
  EXPECT_EQ(missingResourcePermission(member("staff", {{"treasury.payments.allocate", true}}),
                                      "payment-matching", "create"),
            "treasury.payments.view");
}

}  // namespace
}  // namespace kestrova::app
