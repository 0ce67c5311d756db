// Who is working at the point of sale: this installation, the signed-in cashier and the business
// membership they act under. Every operation of the module takes one; writers take the domain
// services too (permission check, mutation audit, clock).
//
// In a standalone workspace the installation id is this installation's and the cashier is the
// workspace's local account; a business workspace adds the member's user id and whether the
// membership is active. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct PosContext {
  std::string installId;
  std::optional<std::string> userId;
  std::string name;  // the cashier's display name
  std::string locale = "en";
  std::optional<int64_t> policyVersion;
  bool businessWorkspace = false;  // a workspace linked to a business
  bool activeMembership = false;   // the business membership is active
};

// The installation must be the same and the recorded cashier null or the current user.
bool matchesPosCashier(const PosContext& context, std::string_view installId,
                       const std::optional<std::string>& cashierUserId);

// Fails pos.required_audit_missing when services carry no mutation audit.
void requirePosAudit(const DomainServices& services);

// Records one mutation of the module (resource: the manifest key, "pos-registers").
void recordPosMutation(TransactionContext& tx, const DomainServices& services,
                       std::string_view resource, std::string_view action, std::string_view syncId,
                       Json details = Json::object());

}  // namespace kestrova::app
