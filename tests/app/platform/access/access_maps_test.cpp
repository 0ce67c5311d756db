/*
 * Checks three lookup tables against the resource manifest: the permission needed to read the
 * audit trail of a resource, the resources that keep saved drafts, and the navigation lists of the
 * modules. The manifest is the common reference, so a resource added there must also get a
 * navigation entry under its own module. The tests are independent and only read the tables.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/platform/access/audit_permissions.h"
#include "app/platform/access/resource_manifest.h"
#include "app/platform/access/resource_navigation.h"
#include "app/platform/access/saved_drafts.h"

namespace kestrova::app {
namespace {

TEST(AuditPermissions, ReadEachResourceWithItsViewPermissionAndTheDeclaredExtras) {
  for (const auto& [key, entry] : resourceManifest())
    EXPECT_EQ(auditReadPermission(key), entry.access.view) << key;
  // These pairs fix the exact permission name. Several keys share one, as inventory-events and
  // stock-movements both do with stock.products.view, and custom-fields and accounts are read with
  // an update permission.
  const std::pair<const char*, const char*> cases[] = {
      {"inventory-count-pages", "accounting.inventory_closes.view"},
      {"accountant-journals", "accounting.journal_entries.view"},
      {"inventory-landed-costs", "purchase.bills.view"},
      {"inventory-policy-revisions", "settings.company_settings.view"},
      {"payment-allocation-baselines", "treasury.payments.view"},
      {"pos-returns", "pos.receipts.view"},
      {"pos-register-handover", "pos.registers.view"},
      {"pos-session-closures", "pos.sessions.view"},
      {"inventory-events", "stock.products.view"},
      {"report-trial-balance", "reports.trial_balance.view"},
      {"report-income-expense-summary", "reports.income_expense_summary.view"},
      {"stock-movements", "stock.products.view"},
      {"custom-fields", "settings.general.update"},
      {"accounts", "settings.general.update"},
      {"currency-settings", "settings.company_settings.view"},
  };
  for (const auto& [resource, permission] : cases)
    EXPECT_EQ(auditReadPermission(resource), permission) << resource;
  // The prefix "report-" is not enough by itself: a name after it that matches no report gives no
  // permission, just like an empty key.
  for (const char* unknown : {"report-", "report-nope", "secrets", ""})
    EXPECT_EQ(auditReadPermission(unknown), std::nullopt) << unknown;
}

TEST(SavedDrafts, NameManifestResourcesWithTheirKeptMatchedAndRestoredFields) {
  // The count is exact, so adding or removing a draft resource means changing this number too.
  ASSERT_EQ(savedDraftResources().size(), 7u);
  for (const SavedDraftResource& draft : savedDraftResources()) {
    EXPECT_NE(findResource(draft.key), nullptr) << draft.key;
    EXPECT_FALSE(draft.fields.empty()) << draft.key;
  }
  // The checks go by position, so the order of the entries in fields, matched and restored counts,
  // not just their presence.
  const SavedDraftResource& invoices = *findSavedDraftResource("invoices");
  EXPECT_EQ(invoices.fields[0].kind, DraftFieldKind::Rows);
  EXPECT_EQ(invoices.matched[0].column, "due_date");
  EXPECT_EQ(invoices.restored[0].field, "invoiceNumber");
  EXPECT_EQ(findSavedDraftResource("delivery-notes")->restored[0].column, "delivery_note_number");
  const SavedDraftResource& payments = *findSavedDraftResource("payments");
  EXPECT_EQ(payments.fields.back().kind, DraftFieldKind::PaymentIntent);
  EXPECT_EQ(payments.restored[0].column, "reference_id");
  EXPECT_EQ(findSavedDraftResource("customers"), nullptr);
}

TEST(ResourceNavigation, ListsEveryResourceOnceUnderItsOwnModule) {
  // A multiset keeps duplicates, so a resource listed under two items is counted twice instead of
  // being merged.
  std::multiset<std::string> listed;
  for (const ModuleNavigation& module : resourceNavigation()) {
    for (const NavigationItem& item : module.items) {
      const ResourceEntry* entry = findResource(item.resource);
      // This has to stop the test on failure, because the entry is dereferenced on the next line.
      ASSERT_NE(entry, nullptr) << item.resource;
      EXPECT_EQ(entry->module, module.module) << item.resource;
      EXPECT_FALSE(item.icon.empty());
      listed.insert(item.resource);
    }
  }
  // Equal totals alone could hide one duplicate beside one missing resource, so the loop below
  // also requires a count of one for each key.
  EXPECT_EQ(listed.size(), resourceManifest().size());
  for (const auto& [key, entry] : resourceManifest())
    EXPECT_EQ(listed.count(key), 1u) << key;
}

}  // namespace
}  // namespace kestrova::app
