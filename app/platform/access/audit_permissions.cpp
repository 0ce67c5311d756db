/*
 * Finds the permission needed to read a resource's audit trail. A map built once from the resource
 * manifest and the audit-only table answers most direct names. Names missing from it are tried as
 * a report and then as an older alias, and whatever is left gets no permission at all. The map
 * doesn't change after it is built, so lookups need no lock.
 */
#include "app/platform/access/audit_permissions.h"

#include "app/platform/access/resource_manifest.h"

namespace kestrova::app {
namespace {

// clang-format off
// Audit-only resources -> the permission that reads them.
constexpr std::pair<std::string_view, std::string_view> kAuditOnlyResources[] = {
  {"inventory-close-evidence",     "accounting.inventory_closes.view"},
  {"inventory-count-pages",        "accounting.inventory_closes.view"},
  {"accountant-journals",          "accounting.journal_entries.view"},
  {"inventory-landed-costs",       "purchase.bills.view"},
  {"inventory-policy-revisions",   "settings.company_settings.view"},
  {"payment-allocation-actions",   "treasury.payments.view"},
  {"payment-allocation-contexts",  "treasury.payments.view"},
  {"payment-allocation-baselines", "treasury.payments.view"},
  {"pos-conflict-reviews",         "pos.conflicts.view"},
  {"pos-sales",                    "pos.receipts.view"},
  {"pos-returns",                  "pos.receipts.view"},
  {"pos-register-bindings",        "pos.registers.view"},
  {"pos-register-handover",        "pos.registers.view"},
  {"pos-session-closures",         "pos.sessions.view"},
  {"inventory-events",             "stock.products.view"},
};

// Older audit resource names -> the resource whose view permission reads them.
constexpr std::pair<std::string_view, std::string_view> kAuditAliases[] = {
  {"stock-movements",   "products"},
  {"custom-fields",     "general-settings"},
  {"accounts",          "general-settings"},
  {"currency-settings", "company-settings"},
};
// clang-format on

constexpr std::string_view kReportPrefix = "report-";

}  // namespace

// The local static is initialised once, even when several threads make the first call together.
const std::map<std::string, std::string, std::less<>>& resourceAuditPermissions() {
  static const auto permissions = [] {
    std::map<std::string, std::string, std::less<>> all;
    for (const auto& [key, entry] : resourceManifest())
      all.emplace(key, entry.access.view);
    // emplace keeps an existing key, so if a name is in both sources the manifest's view
    // permission wins over this table.
    for (const auto& [resource, permission] : kAuditOnlyResources)
      all.emplace(resource, permission);
    return all;
  }();
  return permissions;
}

// The first match wins: the map, then reports, then aliases. For example "stock-movements", if
// absent from the map, yields the view permission of "products".
std::optional<std::string> auditReadPermission(std::string_view resource) {
  const auto& permissions = resourceAuditPermissions();
  if (const auto found = permissions.find(resource); found != permissions.end())
    return found->second;
  if (resource.starts_with(kReportPrefix)) {
    // Only the part after the prefix is looked up, so "report-abc" searches for "abc". An unknown
    // report key falls through to the aliases and normally ends as nullopt.
    if (const ReportPermission* report = findReport(resource.substr(kReportPrefix.size())))
      return std::string(report->permission);
  }
  for (const auto& [alias, target] : kAuditAliases) {
    // The lookup result is dereferenced directly, so each alias target must be a resource in the
    // manifest; keep the two in step when renaming one.
    if (alias == resource)
      return findResource(target)->access.view;
  }
  return std::nullopt;
}

}  // namespace kestrova::app
