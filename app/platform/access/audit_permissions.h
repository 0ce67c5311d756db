// Which permission lets a person read the audit trail of a resource: each manifest resource's
// view permission, the audit-only resources that belong to one of them, the standard reports
// ("report-" + report key, with the report's permission) and a few older resource names.
// Immutable data; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// Resource -> read permission, for the manifest resources and the audit-only resources.
const std::map<std::string, std::string, std::less<>>& resourceAuditPermissions();

// The read permission of any audit resource (reports and older names included); nullopt for a
// resource nobody may read.
std::optional<std::string> auditReadPermission(std::string_view resource);

}  // namespace kestrova::app
