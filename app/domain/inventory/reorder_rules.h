// Reorder rules (the stock alerts of a product): a threshold per product below which its stock is
// low. Setting, changing or archiving a rule re-derives the product's low-stock state at once
// (stock_checks.h), so a product already at or under its new threshold raises its alert, and the
// alert notice (stock_alerts.h) follows after commit as for any stock change.
//
// Functions take the caller's transaction (safe from its thread only) and write in a savepoint
// with an audit record and a queued synchronisation; nothing is written when one throws.
// Failures: InventoryAccountingError stock_alert_invalid (a product that is not an active stock
// product, or a threshold that is not a finite number ≥ 0), stock_alert_not_found, and
// PermissionDeniedError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "base/json.h"

namespace kestrova::app {

struct ReorderRuleInput {
  int64_t productId = 0;
  double thresholdQuantity = 0;
  bool isActive = true;
};

// Permission stock.alerts.create for a product without a live rule, else stock.alerts.update: one
// rule per product, so setting it again changes the product's rule (an archived one comes back).
// The rule as reorderRules lists it.
Json saveReorderRule(TransactionContext& tx, const DomainServices& services,
                     const ReorderRuleInput& input);
// Permission stock.alerts.delete: archives the rule and clears the product's alert.
Json archiveReorderRule(TransactionContext& tx, const DomainServices& services, int64_t id);

// Live rules of active products (by product name ignoring case, then id), each {id, syncId,
// productId, productName, thresholdQuantity, isActive, balance, alertActive, lastTriggeredAt,
// createdAt, updatedAt}; alertingOnly keeps the rules whose alert is active.
std::vector<Json> reorderRules(TransactionContext& tx, bool alertingOnly);
std::optional<Json> findReorderRule(TransactionContext& tx, int64_t id);

}  // namespace kestrova::app
