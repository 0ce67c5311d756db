// Business permissions: what the person of a workspace may do, as pure functions of its business
// context (business_context.h) and the manifest's permission tables (resource_manifest.h).
//
// In personal mode every catalogued permission is granted except member management; in business
// mode a permission needs an active membership and a true grant (or, when the grant is absent,
// a true grant of its older name). Grants stored under an older policy are upgraded on read
// (upgradeResourcePermissions). All functions are thread-safe; only assertBusinessPermission
// throws.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/access/business_context.h"
#include "app/platform/app_error.h"
#include "app/platform/error_text.h"

namespace kestrova::app {

using PermissionGrants = std::map<std::string, bool>;

// True when the context lets its person use the permission.
bool canUseBusinessPermission(const BusinessContext& context, std::string_view permission);

// The older permission whose grant stands in for permission when its own grant is absent.
std::optional<std::string_view> legacyPermissionAlias(std::string_view permission);

// Grants as stored under policyVersion, brought to the current vocabulary: older names copied to
// their new names, and for policies before 29 the submit permissions derived from the permissions
// that used to cover submitting.
PermissionGrants upgradeResourcePermissions(PermissionGrants grants,
                                            std::optional<std::int64_t> policyVersion);

// True when the context opens the module ("sales", "settings", "reports", ...).
bool canUseBusinessModule(const BusinessContext& context, std::string_view module);

// The membership roles the person may give others: "staff" (and "owner" for an owner) with
// business.members.manage, none without.
std::vector<std::string> assignableMembershipRoles(const BusinessContext& context);

// A key (canonical JSON) that changes whenever mode, business, role, role label, membership,
// policy version or permissions change: caches of permission-dependent data are keyed by it.
std::string businessPermissionScope(const BusinessContext& context);

// "Missing business permission: <permission>", code business_permission_denied.
// The texts of BusinessPermissionError and BusinessContextError in English and Arabic.
std::span<const ErrorText> businessAccessErrorTexts();

class BusinessPermissionError : public AppError {
 public:
  explicit BusinessPermissionError(std::string_view permission);
  const std::string& permission() const { return permission_; }

 private:
  std::string permission_;
};

// Throws BusinessPermissionError unless the context grants the permission.
void assertBusinessPermission(std::string_view permission, const BusinessContext& context);

// A permission predicate bound to a copy of the context, for screens and resource checks.
std::function<bool(std::string_view permission)> resourcePermissionCheck(
    const BusinessContext& context);

// The permission that guards action on the resource, or nullopt when the resource or action is
// unknown. action is "view", "create", "update", "delete", "list" (the list permission, else
// view) or a named operation of the resource.
std::optional<std::string> resourceActionPermission(std::string_view resourceKey,
                                                    std::string_view action);

// The first permission the context lacks for action on the resource (its own permission, then
// every further requirement; of an any-of group the first member is named), or nullopt when the
// action is allowed. Unknown resources and actions are refused, named by "<key>.<action>".
std::optional<std::string> missingResourcePermission(const BusinessContext& context,
                                                     std::string_view resourceKey,
                                                     std::string_view action);

}  // namespace kestrova::app
