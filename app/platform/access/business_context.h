// The business context of a workspace as a value: personal, or linked to one business with the
// signed-in person's membership, role, permissions and the business's remote settings. It is the
// row `business_context_state` read into plain data; permission checks and module access are pure
// functions of it (business_permissions.h), and the workspace code reads and writes the row
// (business_context_store.h). A missing row reads as the default value: personal, all else empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kestrova::app {

// The business's own settings mirrored into the workspace.
struct BusinessRemoteSettings {
  std::string currency;  // upper-cased
  std::optional<std::string> businessName;
  std::optional<std::string> businessAddress;
  std::optional<std::string> businessPhone;
  bool automaticSyncEnabled = false;
  bool operator==(const BusinessRemoteSettings&) const = default;
};

struct BusinessContext {
  std::string mode = "personal";  // "personal" or "business"
  std::optional<std::int64_t> businessId;
  std::optional<std::string> businessName;
  std::optional<std::string> role;              // "owner", "staff"
  std::optional<std::string> roleLabel;         // "owner", "manager", "staff"
  std::optional<std::string> membershipStatus;  // "active", "revoked", ...
  std::optional<std::int64_t> policyVersion;
  // Permission -> granted, already upgraded for the policy version; nullopt when none is stored.
  std::optional<std::map<std::string, bool>> permissions;
  std::optional<BusinessRemoteSettings> remoteSettings;
  std::optional<std::string> lastPolicySyncAt;

  bool isBusiness() const { return mode == "business"; }
  // Not business mode, or a business membership that is active.
  bool isActive() const { return !isBusiness() || membershipStatus == "active"; }
  bool operator==(const BusinessContext&) const = default;
};

}  // namespace kestrova::app
