#include "app/platform/access/business_permissions.h"

#include <algorithm>
#include <array>

#include "app/platform/access/module_pages.h"
#include "app/platform/access/resource_manifest.h"
#include "base/canonical_json.h"
#include "base/json.h"

namespace kestrova::app {
namespace {

// clang-format off
// New permission -> the older one whose grant stands in for it.
constexpr std::pair<std::string_view, std::string_view> kLegacyAliases[] = {
  {"treasury.money_accounts.view",   "treasury.items.view"},
  {"treasury.money_accounts.create", "treasury.items.create"},
  {"treasury.money_accounts.update", "treasury.items.update"},
  {"treasury.money_accounts.delete", "treasury.items.delete"},
  {"stock.reconciliations.view",     "stock.products.view"},
  {"stock.reconciliations.create",   "stock.products.create"},
  {"stock.reconciliations.update",   "stock.products.update"},
  {"stock.reconciliations.delete",   "stock.products.update"},
  {"stock.reconciliations.cancel",   "stock.products.update"},
  {"stock.alerts.create",            "stock.alerts.manage"},
  {"stock.alerts.update",            "stock.alerts.manage"},
  {"stock.alerts.delete",            "stock.alerts.manage"},
  {"stock.price_lists.view",         "stock.products.view"},
  {"stock.price_lists.create",       "settings.general.update"},
  {"stock.price_lists.update",       "settings.general.update"},
  {"stock.price_lists.delete",       "settings.general.update"},
};

// Submit permission -> the permission that covered submitting before policy 29.
constexpr std::pair<std::string_view, std::string_view> kSubmitCounterparts[] = {
  {"accounting.inventory_counts.submit",    "accounting.inventory_closes.prepare"},
  {"accounting.opening_balances.submit",    "accounting.opening_balances.update"},
  {"purchase.bills.submit",                 "purchase.bills.update"},
  {"purchase.debit_notes.submit",           "purchase.debit_notes.update"},
  {"purchase.purchase_receipts.submit",     "purchase.bills.update"},
  {"sales.credit_notes.submit",             "sales.credit_notes.update"},
  {"sales.delivery_notes.submit",           "sales.delivery_notes.update"},
  {"sales.invoices.submit",                 "sales.invoices.update"},
  {"stock.reconciliations.submit",          "stock.reconciliations.update"},
  {"stock.transfers.submit",                "stock.transfers.update"},
  {"treasury.currency_conversions.submit",  "treasury.view"},
  {"treasury.payments.submit",              "treasury.payments.update"},
};
// clang-format on

constexpr std::string_view kRetiredAlertsPermission = "stock.alerts.manage";
// upgradeResourcePermissions copies this grant to stock.transfers.update before it erases the old
// name.
constexpr std::string_view kTransferUpdateDraft = "stock.transfers.update_draft";
constexpr std::int64_t kSubmitPolicyVersion = 29;
constexpr std::int64_t kPartialSubmitPolicyVersion = 28;

// Inventory closing is always switched on here, so no permission is disabled; the rule stays
// explicit because closing permissions are the only ones a switch may disable.
constexpr bool kInventoryClosingEnabled = true;

bool isDisabledPermission(std::string_view permission) {
  const bool closing = permission.starts_with("accounting.inventory_closes.") ||
                       permission == "accounting.inventory_method.change";
  return closing && !kInventoryClosingEnabled;
}

// Both names are catalogued, so without this test the personal-mode rule in
// canUseBusinessPermission would grant them.
bool isMemberManagement(std::string_view permission) {
  return permission == "business.members.view" || permission == "business.members.manage";
}

// An empty result means that nothing was stored, either no grants at all or no entry for this
// name. A stored false comes back as false, and callers rely on the difference: only an absent
// grant may fall back to its alias.
std::optional<bool> grantOf(const BusinessContext& context, std::string_view permission) {
  if (!context.permissions)
    return std::nullopt;
  const auto found = context.permissions->find(std::string(permission));
  if (found == context.permissions->end())
    return std::nullopt;
  return found->second;
}

// An empty list gives false, so a caller for whom "nothing required" means allowed must test for
// emptiness first, as missingResourcePermission does.
bool anyPermission(const BusinessContext& context, const std::vector<std::string>& permissions) {
  return std::any_of(permissions.begin(), permissions.end(), [&](const std::string& permission) {
    return canUseBusinessPermission(context, permission);
  });
}

// Dashboard, page and resource permissions of a module: any one opens a module that has no
// module permission of its own.
std::vector<std::string> moduleContentPermissions(std::string_view module) {
  std::vector<std::string> permissions;
  // The catalogue has no pos.dashboard.view, so there is no such name to ask about.
  if (module != "pos")
    permissions.push_back(std::string(module) + ".dashboard.view");
  for (const ModulePage* page : modulePages(module))
    permissions.insert(permissions.end(), page->permissions.begin(), page->permissions.end());
  for (const auto& [key, entry] : resourceManifest()) {
    if (entry.module != module)
      continue;
    for (const std::string& permission : entry.access.allPermissions())
      permissions.push_back(permission);
  }
  return permissions;
}

}  // namespace

// The order of the tests is the rule. Identity permissions pass before the membership test, so
// they work without an active membership; unknown names fail before the personal-mode rule, so a
// misspelt permission is refused in both modes.
bool canUseBusinessPermission(const BusinessContext& context, std::string_view permission) {
  if (isMemberManagement(permission) && !context.isBusiness())
    return false;
  if (isDisabledPermission(permission))
    return false;
  // The person's own record needs nothing but being signed in. A permission that is also a
  // business permission (business.members.manage creates users) stays a business permission.
  if (identityPermissions().count(permission) && !isCataloguedPermission(permission))
    return true;
  if (!isCataloguedPermission(permission) || !context.isActive())
    return false;
  if (!context.isBusiness())
    return true;
  // A stored false ends the search. With treasury.money_accounts.view false and
  // treasury.items.view true the answer is no; only when the first is absent does the second
  // decide.
  if (const std::optional<bool> grant = grantOf(context, permission))
    return *grant;
  if (const std::optional<std::string_view> alias = legacyPermissionAlias(permission))
    return grantOf(context, *alias).value_or(false);
  return false;
}

std::optional<std::string_view> legacyPermissionAlias(std::string_view permission) {
  for (const auto& [current, older] : kLegacyAliases) {
    if (current == permission)
      return older;
  }
  return std::nullopt;
}

PermissionGrants upgradeResourcePermissions(PermissionGrants grants,
                                            std::optional<std::int64_t> policyVersion) {
  // One pass is enough because no older name in the table is itself a newer one. A grant already
  // stored under the new name is kept, even when it is false.
  for (const auto& [current, older] : kLegacyAliases) {
    const auto old = grants.find(std::string(older));
    if (old != grants.end() && !grants.count(std::string(current)))
      grants[std::string(current)] = old->second;
  }
  // Must follow the loop, which copies this grant to stock.alerts.create, update and delete.
  grants.erase(std::string(kRetiredAlertsPermission));
  if (policyVersion && *policyVersion >= kSubmitPolicyVersion)
    return grants;

  // Replaces any stored stock.transfers.update, and has to run before the submit step, which
  // copies that value to stock.transfers.submit.
  if (const auto draft = grants.find(std::string(kTransferUpdateDraft)); draft != grants.end())
    grants["stock.transfers.update"] = draft->second;
  // Under version 28 a submit permission is derived only if its key was stored, and an absent one
  // stays absent. A missing version compares unequal, so it is handled like the versions before
  // 28.
  const bool onlyPresent = policyVersion == kPartialSubmitPolicyVersion;
  for (const auto& [submit, older] : kSubmitCounterparts) {
    const std::string key(submit);
    if (onlyPresent && !grants.count(key))
      continue;
    // The counterpart overrides a stored submit grant, and without a counterpart the submit grant
    // goes. Under version 27, sales.invoices.update true yields sales.invoices.submit true,
    // whatever was stored for submit.
    const auto counterpart = grants.find(std::string(older));
    if (counterpart != grants.end())
      grants[key] = counterpart->second;
    else
      grants.erase(key);
  }
  for (const char* retired :
       {"stock.transfers.update_draft", "stock.transfers.post", "stock.reconciliations.post"})
    grants.erase(retired);
  return grants;
}

// Personal mode opens every module. In business mode, page permissions are tried before the
// module's own, so reports.accounts_payable.view alone opens purchase even when purchase.view is
// refused.
bool canUseBusinessModule(const BusinessContext& context, std::string_view module) {
  if (!context.isBusiness())
    return true;
  if (!context.isActive())
    return false;
  if (module == "settings" &&
      anyPermission(context,
                    {"business.activity.view", "settings.prints.view", "settings.prints.create"}))
    return true;
  for (const ModulePage* page : modulePages(module)) {
    if (anyPermission(context, page->permissions))
      return true;
  }
  if (const std::optional<std::string_view> guard = modulePermission(module))
    return canUseBusinessPermission(context, *guard);
  // Reached when a module has no guard, as with accounting. An unknown module also arrives here
  // and is refused in business mode, because its made-up dashboard permission is not catalogued.
  return anyPermission(context, moduleContentPermissions(module));
}

std::vector<std::string> assignableMembershipRoles(const BusinessContext& context) {
  if (!canUseBusinessPermission(context, "business.members.manage"))
    return {};
  // The role is optional; an absent one does not equal "owner", so only staff is offered.
  if (context.role == "owner")
    return {"staff", "owner"};
  return {"staff"};
}

std::string businessPermissionScope(const BusinessContext& context) {
  const auto optionalText = [](const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  const auto optionalNumber = [](const std::optional<std::int64_t>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  // Absent grants are written as null and an empty map as {}, so the two states give different
  // keys.
  Json permissions = nullptr;
  if (context.permissions) {
    permissions = Json::object();
    for (const auto& [permission, granted] : *context.permissions)
      permissions[permission] = granted;
  }
  return canonicalJson(Json{{"mode", context.mode},
                            {"businessId", optionalNumber(context.businessId)},
                            {"role", optionalText(context.role)},
                            {"roleLabel", optionalText(context.roleLabel)},
                            {"membershipStatus", optionalText(context.membershipStatus)},
                            {"policyVersion", optionalNumber(context.policyVersion)},
                            {"permissions", permissions}});
}

std::span<const ErrorText> businessAccessErrorTexts() {
  static constexpr std::array<ErrorText, 2> kTexts = {{
      {"business_permission_denied",
       "Missing business permission: ", "ليست لديك في هذا النشاط صلاحية: "},
      {"invalid_business_access_snapshot", "The business access snapshot is invalid.",
       "بيانات صلاحيات النشاط غير صالحة. حدّث مساحة العمل ثم أعد المحاولة."},
  }};
  return kTexts;
}

BusinessPermissionError::BusinessPermissionError(std::string_view permission)
    : AppError("Missing business permission: " + std::string(permission),
               "business_permission_denied"),
      permission_(permission) {}

void assertBusinessPermission(std::string_view permission, const BusinessContext& context) {
  if (!canUseBusinessPermission(context, permission))
    throw BusinessPermissionError(permission);
}

std::function<bool(std::string_view)> resourcePermissionCheck(const BusinessContext& context) {
  // The context is captured by value: the predicate may outlive the caller's context, but does not
  // see later changes to it.
  return [context](std::string_view permission) {
    return canUseBusinessPermission(context, permission);
  };
}

std::optional<std::string> resourceActionPermission(std::string_view resourceKey,
                                                    std::string_view action) {
  const ResourceEntry* entry = findResource(resourceKey);
  if (entry == nullptr)
    return std::nullopt;
  // Handled here because permissionFor knows no "list" action. For users this gives
  // business.members.view; for bills, which has no list permission, it gives purchase.bills.view.
  if (action == "list")
    return entry->access.listPermission.value_or(entry->access.view);
  return entry->access.permissionFor(action);
}

std::optional<std::string> missingResourcePermission(const BusinessContext& context,
                                                     std::string_view resourceKey,
                                                     std::string_view action) {
  const std::optional<std::string> permission = resourceActionPermission(resourceKey, action);
  if (!permission)
    return std::string(resourceKey) + "." + std::string(action);
  if (!canUseBusinessPermission(context, *permission))
    return permission;
  // The entry exists, since a permission was found for it above. These groups apply to every
  // action: on payment-matching, someone with neither sales.invoices.view nor purchase.bills.view
  // is told that sales.invoices.view is missing.
  for (const std::vector<std::string>& group : findResource(resourceKey)->access.requirements) {
    if (!group.empty() && !anyPermission(context, group))
      return group.front();
  }
  return std::nullopt;
}

}  // namespace kestrova::app
