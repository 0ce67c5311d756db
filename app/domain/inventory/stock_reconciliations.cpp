#include "app/domain/inventory/stock_reconciliations.h"

#include <cmath>
#include <set>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/closed_period_guard.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

using inventory_rows::businessCurrency;
using inventory_rows::refuse;

constexpr const char* kReconciliations = "stock-reconciliations";

[[noreturn]] void refuseImmutable() {
  refuse("count_immutable",
         "Posted stock reconciliations cannot be changed or cancelled. Create a new "
         "reconciliation to correct the count.");
}

[[noreturn]] void refuseInvalidLine() {
  refuse("invalid_line",
         "Opening stock requires a product, location, positive quantity and non-negative cost.");
}

struct ReconciliationRow {
  int64_t id = 0;
  std::string syncId;
  std::string effectiveOn;
  std::string purpose;
  std::string status;
  int64_t revision = 0;
};

ReconciliationRow readReconciliation(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync(
      "SELECT id, sync_id, effective_on, purpose, status, revision FROM "
      "inventory_reconciliations WHERE id = ?",
      {id});
  if (!row)
    refuse("reference_unavailable",
           "A required record is unavailable or archived. Refresh and review the related records.");
  return {integerMember(*row, "id"),        textMember(*row, "sync_id"),
          textMember(*row, "effective_on"), textMember(*row, "purpose"),
          textMember(*row, "status"),       integerMember(*row, "revision")};
}

void requireReconciliationDate(TransactionContext& tx, const std::string& date,
                               const std::string& revision) {
  try {
    assertBusinessDate(date);
  } catch (const std::exception&) {
    refuse("invalid_date", "Enter a valid posting date.");
  }
  assertAccountingWriteAllowed(tx, {"inventory", {date}, revision});
}

// The names the line keeps; fails invalid_line for a product that keeps no stock or an unknown
// location.
std::pair<std::string, std::string> lineNames(TransactionContext& tx,
                                              const ReconciliationLineInput& line) {
  const auto product = tx.getFirstAsync(
      "SELECT name FROM products WHERE id = ? AND archived_at IS NULL AND track_inventory != 0",
      {line.productId});
  const auto location = tx.getFirstAsync(
      "SELECT name FROM locations WHERE id = ? AND archived_at IS NULL", {line.locationId});
  if (!product || !location)
    refuseInvalidLine();
  return {textMember(*product, "name"), textMember(*location, "name")};
}

void checkReconciliationLines(const std::string& purpose,
                              const std::vector<ReconciliationLineInput>& lines) {
  if (lines.empty())
    refuse("lines_required", "Add at least one stock line.");
  std::set<std::pair<int64_t, int64_t>> pairs;
  for (const ReconciliationLineInput& line : lines) {
    if (!std::isfinite(line.quantity) || line.quantity < 0)
      refuseInvalidLine();
    if (purpose == "opening_stock" && (line.quantity <= 0 || line.unitCostMinor < 0))
      refuseInvalidLine();
    if (!pairs.insert({line.productId, line.locationId}).second)
      refuse("duplicate_pair", "Use one line per product and location.");
  }
}

double stockOnDate(TransactionContext& tx, int64_t productId, int64_t locationId,
                   const std::string& date) {
  return tx
      .getFirstAsync(
          "SELECT coalesce(sum(quantity), 0) AS quantity FROM inventory_events WHERE product_id = "
          "? AND location_id = ? AND archived_at IS NULL AND coalesce(effective_on, "
          "substr(created_at, 1, 10)) <= ?",
          {productId, locationId, date})
      ->at("quantity")
      .get<double>();
}

bool pairHasActivity(TransactionContext& tx, int64_t productId, int64_t locationId,
                     const std::string& exceptSyncId) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS found FROM inventory_events WHERE product_id = ? AND location_id = ? AND "
          "archived_at IS NULL AND reconciliation_sync_id IS NOT ? LIMIT 1",
          {productId, locationId, exceptSyncId})
      .has_value();
}

struct PostedLine {
  int64_t productId = 0;
  int64_t locationId = 0;
  int64_t position = 0;
  double quantity = 0;
  int64_t unitCostMinor = 0;
};

std::vector<PostedLine> reconciliationLines(TransactionContext& tx, int64_t id) {
  std::vector<PostedLine> lines;
  for (const Json& row : tx.getAllAsync(
           "SELECT product_id, location_id, position, quantity, unit_cost_minor FROM "
           "inventory_reconciliation_lines WHERE reconciliation_id = ? ORDER BY position",
           {id}))
    lines.push_back({integerMember(row, "product_id"), integerMember(row, "location_id"),
                     integerMember(row, "position"), row.at("quantity").get<double>(),
                     integerMember(row, "unit_cost_minor")});
  return lines;
}

int64_t extendedCost(double quantity, int64_t unitCostMinor) {
  const Ratio units = multiplyRatios(decimalRatio(quantity), Ratio{unitCostMinor, 1});
  return roundRatio(units, Rounding::HalfAwayFromZero).get_si();
}

}  // namespace

Json findStockReconciliation(TransactionContext& tx, int64_t id) {
  Json document = *tx.getFirstAsync(
      "SELECT id, sync_id, effective_on, currency, purpose, status, reason, cancellation_reason, "
      "revision, legacy, created_at, updated_at, posted_at, cancelled_at FROM "
      "inventory_reconciliations WHERE id = ?",
      {readReconciliation(tx, id).id});
  Json lines = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT position, product_id, location_id, quantity, unit_cost_minor, "
           "product_name_snapshot, location_name_snapshot, event_sync_id, expected_quantity FROM "
           "inventory_reconciliation_lines WHERE reconciliation_id = ? ORDER BY position",
           {id}))
    lines.push_back(row);
  document["lines"] = std::move(lines);
  return document;
}

Json listStockReconciliations(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row :
       tx.getAllAsync("SELECT id, sync_id, effective_on, purpose, status, revision, posted_at FROM "
                      "inventory_reconciliations ORDER BY effective_on DESC, id DESC"))
    rows.push_back(row);
  return rows;
}

Json saveStockReconciliation(TransactionContext& tx, const DomainServices& services,
                             const ReconciliationInput& input) {
  requirePermission(services, kReconciliations, input.id ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    if (input.purpose != "opening_stock" && input.purpose != "stock_reconciliation")
      refuseInvalidLine();
    requireReconciliationDate(scoped, input.effectiveOn, "stock_reconciliation:draft");
    checkReconciliationLines(input.purpose, input.lines);
    const std::string now = nowIso(services);
    int64_t id = 0;
    if (input.id) {
      const ReconciliationRow existing = readReconciliation(scoped, *input.id);
      if (existing.status != "draft")
        refuseImmutable();
      id = existing.id;
      scoped.runAsync(
          "UPDATE inventory_reconciliations SET effective_on = ?, purpose = ?, reason = ?, "
          "revision = revision + 1, updated_at = ? WHERE id = ?",
          {input.effectiveOn, input.purpose, inventory_rows::nullable(input.reason), now, id});
      scoped.runAsync("DELETE FROM inventory_reconciliation_lines WHERE reconciliation_id = ?",
                      {id});
    } else {
      id = scoped
               .runAsync(
                   "INSERT INTO inventory_reconciliations (sync_id, effective_on, currency, "
                   "purpose, status, reason, created_at, updated_at) VALUES (?, ?, ?, ?, 'draft', "
                   "?, ?, ?)",
                   {createSyncId("stock-reconciliation", *services.clock), input.effectiveOn,
                    businessCurrency(scoped), input.purpose, inventory_rows::nullable(input.reason),
                    now, now})
               .lastInsertRowId;
    }
    int64_t position = 0;
    for (const ReconciliationLineInput& line : input.lines) {
      const auto [productName, locationName] = lineNames(scoped, line);
      // The stored cost cannot say "not given", so a gain without one is refused here.
      if (input.purpose == "stock_reconciliation" && line.unitCostMinor < 0 &&
          subtractQuantity(line.quantity, stockOnDate(scoped, line.productId, line.locationId,
                                                      input.effectiveOn)) > kStockTolerance)
        refuse("gain_cost_required", "Enter a unit cost for the extra stock.");
      scoped.runAsync(
          "INSERT INTO inventory_reconciliation_lines (reconciliation_id, position, product_id, "
          "location_id, quantity, unit_cost_minor, product_name_snapshot, "
          "location_name_snapshot) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {id, position++, line.productId, line.locationId, line.quantity,
           std::max<int64_t>(line.unitCostMinor, 0), productName, locationName});
    }
    const std::string syncId = readReconciliation(scoped, id).syncId;
    if (services.audit != nullptr)
      services.audit->record(
          scoped, {kReconciliations, input.id ? "update" : "create", syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "inventory_reconciliations", syncId);
    return findStockReconciliation(scoped, id);
  });
}

Json postStockReconciliation(TransactionContext& tx, const DomainServices& services, int64_t id) {
  requirePermission(services, kReconciliations, "submit");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const ReconciliationRow document = readReconciliation(scoped, id);
    if (document.status != "draft")
      refuseImmutable();
    requireReconciliationDate(scoped, document.effectiveOn,
                              "stock_reconciliation:" + document.syncId);
    const std::vector<PostedLine> lines = reconciliationLines(scoped, id);
    if (lines.empty())
      refuse("lines_required", "Add at least one stock line.");
    const bool opening = document.purpose == "opening_stock";
    const std::string currency = businessCurrency(scoped);
    RevaluationRequest revaluation;
    for (const PostedLine& line : lines) {
      if (!tracksStock(scoped, line.productId))
        refuseInvalidLine();
      const double expected =
          stockOnDate(scoped, line.productId, line.locationId, document.effectiveOn);
      scoped.runAsync(
          "UPDATE inventory_reconciliation_lines SET expected_quantity = ? WHERE "
          "reconciliation_id = ? AND position = ?",
          {expected, id, line.position});
      NewMovement m;
      m.syncId =
          "stock-reconciliation-event:" + document.syncId + ":" + std::to_string(line.position);
      m.productId = line.productId;
      m.locationId = line.locationId;
      m.baseCurrency = currency;
      m.effectiveOn = document.effectiveOn;
      if (opening) {
        if (pairHasActivity(scoped, line.productId, line.locationId, document.syncId))
          refuse("existing_activity",
                 "Opening stock already exists or inventory activity has started for this "
                 "product and location.");
        m.quantity = line.quantity;
        m.eventKind = "opening_balance";
        m.sourceKind = "product";
        m.sourceEvent = "opening_balance";
        m.sourceId = line.productId;
        m.unitCostMinor = line.unitCostMinor;
        m.baseTotalCostMinor = extendedCost(line.quantity, line.unitCostMinor);
      } else {
        m.quantity = subtractQuantity(line.quantity, expected);
        if (std::fabs(m.quantity) <= kStockTolerance)
          continue;
        m.eventKind = "adjustment";
        m.sourceKind = "manual";
        m.sourceEvent = "manual";
        m.notes = "Stock reconciliation " + document.syncId;
        if (m.quantity > 0) {
          m.unitCostMinor = line.unitCostMinor;
          m.baseTotalCostMinor = extendedCost(m.quantity, line.unitCostMinor);
        }
      }
      const WrittenMovement written = insertMovement(scoped, m);
      // A counted correction is its own source, as a manual movement is.
      scoped.runAsync(
          "UPDATE inventory_events SET reconciliation_sync_id = ?, source_id = coalesce(source_id, "
          "id) WHERE id = ?",
          {document.syncId, written.id});
      scoped.runAsync(
          "UPDATE inventory_reconciliation_lines SET event_sync_id = ? WHERE reconciliation_id = "
          "? AND position = ?",
          {m.syncId, id, line.position});
      revaluation.productIds.insert(line.productId);
      revaluation.newEventIds.insert(written.id);
      if (services.sync != nullptr)
        services.sync->enqueueUpsert(scoped, "inventory_event", m.syncId);
    }
    if (!revaluation.productIds.empty()) {
      revaluation.mode = ValuationMode::Preserve;
      revalueProducts(scoped, revaluation);
    }
    const std::string now = nowIso(services);
    scoped.runAsync(
        "UPDATE inventory_reconciliations SET status = 'posted', posted_at = ?, updated_at = ?, "
        "revision = revision + 1 WHERE id = ?",
        {now, now, id});
    if (services.audit != nullptr)
      services.audit->record(scoped, {kReconciliations, "submit", document.syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "inventory_reconciliations", document.syncId);
    return findStockReconciliation(scoped, id);
  });
}

Json cancelStockReconciliation(TransactionContext& tx, const DomainServices& services, int64_t id,
                               const std::string& reason) {
  requirePermission(services, kReconciliations, "cancel");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const std::string trimmed(trimAscii(reason));
    if (trimmed.empty())
      refuse("reason_required", "Enter a reason for this cancellation.");
    const ReconciliationRow document = readReconciliation(scoped, id);
    if (document.status == "cancelled")
      return findStockReconciliation(scoped, id);
    const std::string now = nowIso(services);
    if (document.status == "posted") {
      if (document.purpose != "opening_stock")
        refuseImmutable();
      requireReconciliationDate(scoped, document.effectiveOn,
                                "stock_reconciliation:" + document.syncId);
      RevaluationRequest revaluation;
      for (const PostedLine& line : reconciliationLines(scoped, id)) {
        if (pairHasActivity(scoped, line.productId, line.locationId, document.syncId))
          refuse("cancellation_after_activity",
                 "Opening stock cannot be cancelled after inventory activity.");
        revaluation.productIds.insert(line.productId);
      }
      scoped.runAsync(
          "UPDATE inventory_events SET archived_at = ?, updated_at = ? WHERE "
          "reconciliation_sync_id = ? AND archived_at IS NULL",
          {now, now, document.syncId});
      revaluation.withdrewMovements = true;
      revaluation.mode = ValuationMode::Preserve;
      revalueProducts(scoped, revaluation);
    }
    scoped.runAsync(
        "UPDATE inventory_reconciliations SET status = 'cancelled', cancellation_reason = ?, "
        "cancelled_at = ?, updated_at = ?, revision = revision + 1 WHERE id = ?",
        {trimmed, now, now, id});
    if (services.audit != nullptr)
      services.audit->record(scoped, {kReconciliations, "cancel", document.syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "inventory_reconciliations", document.syncId);
    return findStockReconciliation(scoped, id);
  });
}

}  // namespace kestrova::app
