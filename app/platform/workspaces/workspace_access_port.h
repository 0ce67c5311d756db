// What the workspace code needs of the business context store and the application settings
// (the access module owns both): one table of operations, filled once per page by
// accessWorkspacePort() (workspace_wiring.h) and by tests that watch the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/platform/access/business_context.h"
#include "app/platform/access/business_context_store.h"
#include "app/platform/database/transaction_coordinator.h"
#include "app/platform/domain_seams/domain_rules.h"

namespace kestrova::app {

struct WorkspaceAccessPort {
  // The business context of the workspace (a missing row reads as personal).
  std::function<BusinessContext(TransactionContext&)> readBusinessContext;
  // The whole snapshot (mode business, name, role, label, membership, policy, permissions,
  // remote settings, last policy sync).
  std::function<void(TransactionContext&, const BusinessAccessSnapshot&)> applyBusinessContext;
  // The access part only (the business name kept; of the remote settings only automatic sync).
  std::function<void(TransactionContext&, const BusinessAccessSnapshot&)> updateBusinessAccess;
  // The application currency change (base_locked, the default price list, enabled currencies).
  std::function<void(TransactionContext&, const std::string& currency)> setAppCurrency;
  std::function<void(TransactionContext&, const std::string& country)> setBusinessCountry;
  std::function<void(TransactionContext&, const std::string& name, const std::string& address,
                     const std::string& phone)>
      setBusinessProfile;
  // The domain's chart and currency rules (required by the accounting set-up and activation).
  const DomainRules* domain = nullptr;
};

}  // namespace kestrova::app
