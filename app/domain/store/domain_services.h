// What domain mutations call outside their own module, behind narrow interfaces: permission
// checks, the mutation audit record, the synchronisation queue (declared by the platform in
// domain_seams.h) and the clock. The workspace, audit and synchronisation modules provide the real
// implementations; tests use recording ones.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"
#include "app/platform/database/transaction_coordinator.h"
#include "app/platform/domain_seams/domain_seams.h"
#include "app/platform/error_text.h"
#include "base/clock.h"
#include "base/json.h"

namespace kestrova::app {

struct PostingEnvironment;  // app/domain/ledger/posting_environment.h
class StockAlertSink;       // app/domain/inventory/stock_alerts.h

struct DomainServices {
  const PermissionCheck* permissions = nullptr;  // null: every action is refused
  MutationAudit* audit = nullptr;                // required by every mutation
  SyncQueue* sync = nullptr;                     // null: nothing is queued (local workspace)
  const Clock* clock = &SystemClock::instance();
  const PostingEnvironment* posting = nullptr;  // null: the standard posting environment
  StockAlertSink* stockAlerts = nullptr;        // null: no low-stock notices
};

// A permission that the user lacks: "Permission denied: <resource>.<action>", code
// permission_denied.
class PermissionDeniedError : public AppError {
 public:
  PermissionDeniedError(std::string_view resource, std::string_view action);
};
// Its text in English and Arabic.
std::span<const ErrorText> permissionErrorTexts();

// Throws PermissionDeniedError unless services.permissions allows the action.
void requirePermission(const DomainServices& services, std::string_view resource,
                       std::string_view action);

// A new sync id: prefix + "-" + milliseconds since the epoch in base 36 + "-" + 24 random
// lower-case hexadecimal characters.
std::string createSyncId(std::string_view prefix, const Clock& clock);

// The current instant as ISO-8601 text ("2026-01-01T00:00:00.000Z").
std::string nowIso(const DomainServices& services);

// Runs work in a transaction of the caller's choosing (the database runtime's
// withDatabaseTransaction, or DirectDatabase::transaction in tools and tests).
using TransactionRunner = std::function<void(const std::function<void(TransactionContext&)>&)>;

}  // namespace kestrova::app
