// The narrow interfaces domain mutations call out through: permission checks, the mutation audit
// record and the synchronisation queue. The platform declares them so that its implementations
// (business permission checks, the recording audit and queue) never include the domain; the
// domain bundles them in DomainServices (app/domain/store/domain_services.h).
#pragma once

#include <string>
#include <string_view>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

class PermissionCheck {
 public:
  virtual ~PermissionCheck() = default;
  // True when the current user may perform action ("view", "create", "update", "delete") on the
  // resource ("exchange-rates", "accounting.chart_of_accounts").
  virtual bool allows(std::string_view resource, std::string_view action) const = 0;
};

struct MutationAuditRecord {
  std::string resource;  // "exchange-rates", "accounts"
  std::string action;    // "create", "update", "delete"
  std::string recordSyncId;
  Json details = Json::object();
};

class MutationAudit {
 public:
  virtual ~MutationAudit() = default;
  // Records one mutation inside the caller's transaction.
  virtual void record(TransactionContext& sql, const MutationAuditRecord& record) = 0;
};

class SyncQueue {
 public:
  virtual ~SyncQueue() = default;
  // Queues a record for synchronisation inside the caller's transaction.
  virtual void enqueueUpsert(TransactionContext& sql, std::string_view entityType,
                             std::string_view syncId) = 0;
  virtual void enqueueDelete(TransactionContext& sql, std::string_view entityType,
                             std::string_view syncId) = 0;
};

}  // namespace kestrova::app
