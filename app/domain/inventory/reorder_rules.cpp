#include "app/domain/inventory/reorder_rules.h"

#include <cmath>

#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/stock_alerts.h"
#include "app/domain/inventory/stock_checks.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kAlertsPermission = "stock.alerts";
constexpr const char* kAlertsResourceKey = "stock-alerts";

constexpr const char* kRuleSelect =
    "SELECT rule.id AS id, rule.sync_id AS sync_id, rule.product_id AS product_id, "
    "product.name AS product_name, rule.threshold_quantity AS threshold_quantity, "
    "rule.is_active AS is_active, rule.archived_at AS archived_at, "
    "(SELECT coalesce(sum(quantity), 0) FROM inventory_events WHERE product_id = rule.product_id "
    "AND archived_at IS NULL) AS balance, coalesce(state.alert_active, 0) AS alert_active, "
    "state.last_triggered_at AS last_triggered_at, rule.created_at AS created_at, "
    "rule.updated_at AS updated_at FROM reordering_rules AS rule JOIN products AS product ON "
    "product.id = rule.product_id LEFT JOIN product_low_stock_states AS state ON "
    "state.product_id = rule.product_id";

Json ruleJson(const Json& row) {
  return {{"id", row.at("id")},
          {"syncId", row.at("sync_id")},
          {"productId", row.at("product_id")},
          {"productName", row.at("product_name")},
          {"thresholdQuantity", row.at("threshold_quantity")},
          {"isActive", integerMember(row, "is_active") != 0},
          {"balance", row.at("balance")},
          {"alertActive", integerMember(row, "alert_active") != 0},
          {"lastTriggeredAt", row.at("last_triggered_at")},
          {"archivedAt", row.at("archived_at")},
          {"createdAt", row.at("created_at")},
          {"updatedAt", row.at("updated_at")}};
}

[[noreturn]] void invalidRule(const std::string& why) {
  throw InventoryAccountingError("stock_alert_invalid", "Check the stock alert: " + why);
}

void checkRuleInput(TransactionContext& tx, const ReorderRuleInput& input) {
  if (!std::isfinite(input.thresholdQuantity) || input.thresholdQuantity < 0)
    invalidRule("the threshold must be a number of at least 0");
  const std::optional<Json> product =
      tx.getFirstAsync("SELECT track_inventory FROM products WHERE id = ? AND archived_at IS NULL",
                       {input.productId});
  if (!product)
    invalidRule("product " + std::to_string(input.productId) + " is not an active product");
  // A product whose stock is not counted has no balance to fall under a threshold.
  if (integerMember(*product, "track_inventory") == 0)
    invalidRule("product " + std::to_string(input.productId) + " does not track stock");
}

// Re-derives the product's low-stock state and sends the alert notice after commit when it has
// just become active.
void refreshRuleAlert(TransactionContext& tx, const DomainServices& services, int64_t productId) {
  std::vector<int64_t> triggered = rebuildProductLowStockStates(tx, {productId}, nowIso(services));
  noticeLowStockAfterCommit(tx, services.stockAlerts, std::move(triggered));
}

Json requireReorderRule(TransactionContext& tx, int64_t id) {
  std::optional<Json> rule = findReorderRule(tx, id);
  if (!rule)
    throw InventoryAccountingError("stock_alert_not_found", "Stock alert not found");
  return std::move(*rule);
}

}  // namespace

std::optional<Json> findReorderRule(TransactionContext& tx, int64_t id) {
  const std::optional<Json> row =
      tx.getFirstAsync(std::string(kRuleSelect) + " WHERE rule.id = ?", {id});
  if (!row)
    return std::nullopt;
  return ruleJson(*row);
}

std::vector<Json> reorderRules(TransactionContext& tx, bool alertingOnly) {
  std::vector<Json> rules;
  for (const Json& row : tx.getAllAsync(
           std::string(kRuleSelect) +
               " WHERE rule.archived_at IS NULL AND product.archived_at IS NULL AND (? = 0 OR "
               "coalesce(state.alert_active, 0) = 1) ORDER BY product.name COLLATE NOCASE, "
               "rule.id",
           {alertingOnly ? 1 : 0}))
    rules.push_back(ruleJson(row));
  return rules;
}

Json saveReorderRule(TransactionContext& tx, const DomainServices& services,
                     const ReorderRuleInput& input) {
  const std::optional<Json> existing =
      tx.getFirstAsync("SELECT id, sync_id, archived_at FROM reordering_rules WHERE product_id = ?",
                       {input.productId});
  const bool live = existing && existing->at("archived_at").is_null();
  requirePermission(services, kAlertsPermission, live ? "update" : "create");
  checkRuleInput(tx, input);
  int64_t id = 0;
  tx.withSavepoint([&](TransactionContext& tx) {
    const std::string now = nowIso(services);
    std::string syncId;
    if (existing) {
      id = integerMember(*existing, "id");
      syncId = textMember(*existing, "sync_id");
      tx.runAsync(
          "UPDATE reordering_rules SET threshold_quantity = ?, is_active = ?, archived_at = NULL, "
          "updated_at = ? WHERE id = ?",
          {input.thresholdQuantity, input.isActive ? 1 : 0, now, id});
    } else {
      syncId = createSyncId("rule", *services.clock);
      id = tx.runAsync(
                 "INSERT INTO reordering_rules (sync_id, product_id, threshold_quantity, "
                 "is_active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                 {syncId, input.productId, input.thresholdQuantity, input.isActive ? 1 : 0, now,
                  now})
               .lastInsertRowId;
    }
    services.audit->record(tx, {kAlertsResourceKey,
                                live ? "update" : "create",
                                syncId,
                                {{"thresholdQuantity", input.thresholdQuantity}}});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(tx, kAlertsResourceKey, syncId);
    refreshRuleAlert(tx, services, input.productId);
  });
  return requireReorderRule(tx, id);
}

Json archiveReorderRule(TransactionContext& tx, const DomainServices& services, int64_t id) {
  requirePermission(services, kAlertsPermission, "delete");
  const Json rule = requireReorderRule(tx, id);
  if (!rule.at("archivedAt").is_null())
    throw InventoryAccountingError("stock_alert_not_found", "Stock alert not found");
  tx.withSavepoint([&](TransactionContext& tx) {
    const std::string now = nowIso(services);
    tx.runAsync("UPDATE reordering_rules SET archived_at = ?1, updated_at = ?1 WHERE id = ?2",
                {now, id});
    // Without a rule the product has no threshold to be under.
    tx.runAsync(
        "UPDATE product_low_stock_states SET alert_active = 0, updated_at = ? WHERE product_id = ?",
        {now, rule.at("productId")});
    const std::string syncId = rule.at("syncId").get<std::string>();
    services.audit->record(tx, {kAlertsResourceKey, "delete", syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(tx, kAlertsResourceKey, syncId);
  });
  return requireReorderRule(tx, id);
}

}  // namespace kestrova::app
