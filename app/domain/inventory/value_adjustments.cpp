#include "app/domain/inventory/value_adjustments.h"

#include "app/domain/inventory/historical_valuation.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_gl.h"
#include "app/domain/inventory/inventory_policy.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/closed_period_guard.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/platform/database/sql_rows.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

constexpr const char* kResource = "inventory-value-adjustments";
constexpr const char* kColumns =
    "SELECT id, sync_id, product_sync_id, location_sync_id, effective_on, amount_minor, "
    "currency, reason, source_revision, state, reversal_sync_id, created_at "
    "FROM inventory_value_adjustments ";

[[noreturn]] void refuse(const std::string& code, const std::string& text) {
  throw InventoryAccountingError(code, text);
}

Json rowJson(const Json& row) {
  return {{"id", row.at("id")},
          {"syncId", row.at("sync_id")},
          {"productSyncId", row.at("product_sync_id")},
          {"locationSyncId", row.at("location_sync_id")},
          {"effectiveOn", row.at("effective_on")},
          {"amountMinor", row.at("amount_minor")},
          {"currency", row.at("currency")},
          {"reason", row.at("reason")},
          {"state", row.at("state")},
          {"reversalSyncId", row.at("reversal_sync_id")},
          {"createdAt", row.at("created_at")}};
}

std::optional<Json> findBySyncId(TransactionContext& tx, const std::string& syncId) {
  return tx.getFirstAsync(std::string(kColumns) + "WHERE sync_id = ?", {syncId});
}

std::string businessCurrency(TransactionContext& tx) {
  const auto row = tx.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  return row ? textMember(*row, "currency") : "USD";
}

std::string syncIdOf(TransactionContext& tx, const std::string& table, int64_t id,
                     const std::string& missing) {
  const auto row = tx.getFirstAsync(
      "SELECT sync_id FROM " + table + " WHERE id = ? AND archived_at IS NULL", {id});
  if (!row)
    refuse("invalid_adjustment", missing);
  return textMember(*row, "sync_id");
}

std::string revisionOf(int64_t id) {
  return "inventory_value_adjustment:" + std::to_string(id) + ":value_adjustment";
}

// Posts the adjustment row's journal: a write-down moves value from stock to the write-down
// account, a reversal moves it back.
void post(TransactionContext& tx, int64_t id, const std::string& date, int64_t amount,
          const std::string& currency, bool reversal) {
  const auto line = [&](const std::string& code, bool debit) {
    return inventoryPostingLine(code, debit, currency, amount);
  };
  PostingSource source;
  source.sourceKind = "inventory_value_adjustment";
  source.sourceId = id;
  source.sourceEvent = "value_adjustment";
  source.effectiveAt = date;
  source.description =
      reversal ? "Inventory value adjustment reversal" : "Inventory value adjustment";
  const std::string writeDown = inventoryRoleAccount(tx, "inventory_write_down");
  const std::string inventory = inventoryRoleAccount(tx, "inventory");
  replacePosting(tx, source,
                 {line(reversal ? inventory : writeDown, true),
                  line(reversal ? writeDown : inventory, false)});
}

// The write-downs in force on the stock (posted and not reversed) up to the date.
int64_t writeDownsInForce(TransactionContext& tx, const std::string& productSyncId,
                          const std::string& locationSyncId, const std::string& date) {
  return integerMember(
      *tx.getFirstAsync(
          "SELECT coalesce(sum(amount_minor), 0) AS amount FROM inventory_value_adjustments AS "
          "adjustment WHERE product_sync_id = ? AND location_sync_id = ? AND state = 'posted' AND "
          "effective_on <= ? AND NOT EXISTS (SELECT 1 FROM inventory_value_adjustments AS "
          "reversal WHERE reversal.reversal_sync_id = adjustment.sync_id)",
          {productSyncId, locationSyncId, date}),
      "amount");
}

void requireCostOnHand(TransactionContext& tx, const ValueAdjustmentInput& input,
                       int64_t locationId, const std::string& productSyncId,
                       const std::string& locationSyncId, const std::string& currency) {
  int64_t cost = 0;
  for (const HistoricalProductCost& place :
       readHistoricalProductCosts(tx, input.effectiveOn, {input.productId})) {
    if (place.locationId == locationId && place.amountMinor && place.currency == currency)
      cost = *place.amountMinor;
  }
  if (input.amountMinor >
      cost - writeDownsInForce(tx, productSyncId, locationSyncId, input.effectiveOn))
    refuse("invalid_adjustment", "Inventory write-down exceeds the cost of the stock on hand");
}

}  // namespace

Json postInventoryValueAdjustment(TransactionContext& tx, const DomainServices& services,
                                  const ValueAdjustmentInput& input) {
  requirePermission(services, kResource, "create");
  assertBusinessDate(input.effectiveOn);
  const std::string reason(trimAscii(input.reason));
  if (input.amountMinor <= 0 || reason.empty())
    refuse("invalid_adjustment", "Inventory write-down needs a positive exact amount and reason");
  if (input.netRealisableEvidence)
    refuse("nrv_evidence",
           "Net realisable value assessments are not supported in this workspace yet");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const int64_t locationId = input.locationId ? *input.locationId : mainLocationId(scoped);
    const std::string productSyncId =
        syncIdOf(scoped, "products", input.productId, "Product not found");
    const std::string locationSyncId =
        syncIdOf(scoped, "locations", locationId, "Location not found");
    const std::string currency = businessCurrency(scoped);
    if (input.syncId) {
      if (const auto existing = findBySyncId(scoped, *input.syncId)) {
        const bool same = textMember(*existing, "product_sync_id") == productSyncId &&
                          textMember(*existing, "location_sync_id") == locationSyncId &&
                          textMember(*existing, "effective_on") == input.effectiveOn &&
                          integerMember(*existing, "amount_minor") == input.amountMinor &&
                          textMember(*existing, "reason") == reason &&
                          textMember(*existing, "state") == "posted";
        if (!same)
          refuse("identity_conflict", "Inventory write-down identity has conflicting facts");
        return rowJson(*existing);
      }
    }
    const std::string syncId =
        input.syncId.value_or(createSyncId("inventory-write-down", *services.clock));
    assertAccountingWriteAllowed(scoped, {"inventory", {input.effectiveOn}, syncId});
    if (scoped.getFirstAsync("SELECT 1 AS found FROM inventory_landed_costs WHERE "
                             "product_sync_id = ? AND location_sync_id = ? LIMIT 1",
                             {productSyncId, locationSyncId}))
      refuse("landed_cost_correction",
             "This change affects allocated acquisition costs. Review the original receipt and "
             "allocation before continuing.");
    if (inventoryMethodAt(scoped, input.effectiveOn) != "perpetual")
      refuse("method_changed", "Inventory write-downs are posted under the perpetual method");
    requireCostOnHand(scoped, input, locationId, productSyncId, locationSyncId, currency);
    const int64_t id = scoped
                           .runAsync(
                               "INSERT INTO inventory_value_adjustments (sync_id, product_sync_id, "
                               "location_sync_id, effective_on, amount_minor, currency, reason, "
                               "source_revision, state) VALUES (?, ?, ?, ?, ?, ?, ?, '', 'posted')",
                               {syncId, productSyncId, locationSyncId, input.effectiveOn,
                                input.amountMinor, currency, reason})
                           .lastInsertRowId;
    scoped.runAsync("UPDATE inventory_value_adjustments SET source_revision = ? WHERE id = ?",
                    {revisionOf(id), id});
    post(scoped, id, input.effectiveOn, input.amountMinor, currency, false);
    if (services.audit != nullptr)
      services.audit->record(
          scoped,
          {kResource, "create", syncId, {{"amountMinor", input.amountMinor}, {"reason", reason}}});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, kResource, syncId);
    return rowJson(*findBySyncId(scoped, syncId));
  });
}

Json reverseInventoryValueAdjustment(TransactionContext& tx, const DomainServices& services,
                                     const ValueAdjustmentReversal& reversal) {
  requirePermission(services, kResource, "reverse");
  const std::string reason(trimAscii(reversal.reason));
  if (reason.empty())
    refuse("reason_required", "Enter a reason explaining this correction.");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const auto original = findBySyncId(scoped, reversal.originalSyncId);
    if (!original || textMember(*original, "state") != "posted")
      refuse("not_found", "Inventory write-down not found");
    if (scoped.getFirstAsync(
            "SELECT 1 AS found FROM inventory_nrv_evidence WHERE adjustment_id = ?",
            {original->at("id")}))
      refuse("nrv_evidence",
             "NRV assessments use a dated recovery with current valuation evidence");
    if (const auto existing = scoped.getFirstAsync(
            std::string(kColumns) + "WHERE reversal_sync_id = ?", {reversal.originalSyncId}))
      return rowJson(*existing);
    const std::string date = textMember(*original, "effective_on");
    const std::string syncId =
        reversal.syncId.value_or(createSyncId("inventory-write-down-reversal", *services.clock));
    assertAccountingWriteAllowed(scoped, {"inventory", {date}, syncId});
    const int64_t amount = integerMember(*original, "amount_minor");
    const std::string currency = textMember(*original, "currency");
    const int64_t id =
        scoped
            .runAsync(
                "INSERT INTO inventory_value_adjustments (sync_id, product_sync_id, "
                "location_sync_id, effective_on, amount_minor, currency, reason, "
                "source_revision, state, reversal_sync_id) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, '', 'reversed', ?)",
                {syncId, original->at("product_sync_id"), original->at("location_sync_id"), date,
                 amount, currency, reason, reversal.originalSyncId})
            .lastInsertRowId;
    scoped.runAsync("UPDATE inventory_value_adjustments SET source_revision = ? WHERE id = ?",
                    {revisionOf(id), id});
    post(scoped, id, date, amount, currency, true);
    if (services.audit != nullptr)
      services.audit->record(scoped, {kResource,
                                      "reverse",
                                      syncId,
                                      {{"original", reversal.originalSyncId}, {"reason", reason}}});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, kResource, syncId);
    return rowJson(*findBySyncId(scoped, syncId));
  });
}

Json listInventoryValueAdjustments(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(std::string(kColumns) + "ORDER BY id DESC"))
    rows.push_back(rowJson(row));
  return rows;
}

}  // namespace kestrova::app
