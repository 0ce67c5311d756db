// The synchronisation resource of the chart (entity type "accounts"): which accounts leave the
// device and in what shape, and how accounts received from other devices are applied.
//
// Identity is the sync id; code and account number are unique keys. On a unique-key conflict the
// existing account and journal identities are preserved and the payload is rejected for review.
// All functions work inside the caller's transaction. A payload that cannot be applied fails
// ChartSyncRejectedError (nothing is written); one whose parent has not arrived yet fails
// ChartSyncMissingDependencyError naming "chart account parent".
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/app_error.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr std::string_view kChartAccountEntityType = "accounts";
inline constexpr std::string_view kChartAccountConflictPolicy =
    "preserve existing account and journal identities; conflicting identities require review";

class ChartSyncRejectedError : public AppError {
 public:
  using AppError::AppError;
};

class ChartSyncMissingDependencyError : public AppError {
 public:
  explicit ChartSyncMissingDependencyError(std::string dependency)
      : AppError("Missing dependency: " + dependency), dependency_(std::move(dependency)) {}
  const std::string& dependency() const { return dependency_; }

 private:
  std::string dependency_;
};

// Answers whether a record's account number is a local change not yet acknowledged by the
// server (the synchronisation engine knows); without one, no number counts as unacknowledged.
class UnacknowledgedNumbers {
 public:
  virtual ~UnacknowledgedNumbers() = default;
  virtual bool isUnacknowledgedLocalNumber(SqlExecutor& sql, std::string_view accountSyncId) = 0;
};

struct ChartAccountSyncPage {
  std::vector<Json> payloads;
  std::optional<std::string> nextAfterSyncId;  // set when more may follow
};

// Outgoing payloads in ascending sync id after the given one: every account except money-account
// ledgers and inventory or accountant-journal accounts. Template accounts travel under their
// template's sync version, which must leave the node's structure unchanged
// ("Chart sync revision must preserve account structure").
ChartAccountSyncPage chartAccountOutgoingPage(SqlExecutor& sql,
                                              const std::optional<std::string>& afterSyncId,
                                              size_t limit);

// Applies an incoming upsert payload (the outgoing shape).
void applyIncomingChartAccount(TransactionContext& sql, const Json& payload,
                               UnacknowledgedNumbers* unacknowledged = nullptr);

// Applies an incoming delete: refused for protected accounts (template, posting role or money
// account) and for used ones (children or journal lines).
void applyIncomingChartAccountDelete(SqlExecutor& sql, std::string_view syncId);

}  // namespace kestrova::app
