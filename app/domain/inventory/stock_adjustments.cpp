#include "app/domain/inventory/stock_adjustments.h"

#include <cmath>

#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

using inventory_rows::businessCurrency;
using inventory_rows::refuse;
using inventory_rows::sumQuantities;

// quantity × unit cost in storage units, rounded half away from zero; the unit cost must be a
// decimal >= 0.
int64_t totalCost(double quantity, const std::string& unitCost, const std::string& message) {
  Ratio unit;
  // Parsed as an exact ratio, not a double, so "0.1" stays one tenth. Text that is no decimal
  // fails with the caller's message instead of the parser's.
  try {
    unit = decimalRatio(unitCost);
  } catch (const std::exception&) {
    refuse("invalid_cost", message);
  }
  if (ratioSign(unit) < 0)
    refuse("invalid_cost", message);
  // A storage unit is 1/10000 of a currency unit: 3 at "2.50" gives 2.5 × 10000 × 3 = 75000. The
  // products stay exact, so rounding happens once, at the end: 1 at "0.00005" is 0.5 and becomes
  // 1.
  const Ratio units = multiplyRatios(multiplyRatios(unit, Ratio{10000, 1}), decimalRatio(quantity));
  return roundRatio(units, Rounding::HalfAwayFromZero).get_si();
}

// An archived product is refused just like one that does not exist.
void requireProduct(TransactionContext& tx, int64_t productId) {
  if (!tx.getFirstAsync("SELECT 1 AS found FROM products WHERE id = ? AND archived_at IS NULL",
                        {productId}))
    refuse("product_missing", "Product not found");
}

// Only an explicit id is checked here; a missing and an archived location fail with different
// codes.
int64_t resolveLocation(TransactionContext& tx, const std::optional<int64_t>& locationId) {
  if (!locationId)
    return mainLocationId(tx);
  const auto row =
      tx.getFirstAsync("SELECT archived_at FROM locations WHERE id = ?", {*locationId});
  if (!row)
    refuse("location_missing", "Location not found");
  if (!row->at("archived_at").is_null())
    refuse("location_archived", "Archived locations cannot be used for new stock movements");
  return *locationId;
}

// Dereferences the row unchecked, so the id must belong to a movement that exists; the callers
// pass the one they have just inserted.
Json movementRow(TransactionContext& tx, int64_t id) {
  return *tx.getFirstAsync(
      "SELECT id, sync_id, product_id, location_id, quantity, unit_cost_minor, "
      "base_total_cost_minor, event_kind, source_kind, effective_on, notes FROM inventory_events "
      "WHERE id = ?",
      {id});
}

// A missing settings row counts as not allowed, which selects the stricter valuation mode.
bool allowsShortSales(TransactionContext& tx) {
  const auto row = tx.getFirstAsync("SELECT allow_sale_shortage FROM app_settings WHERE id = 1");
  return row && integerMember(*row, "allow_sale_shortage") != 0;
}

}  // namespace

Json adjustStock(TransactionContext& tx, const DomainServices& services,
                 const StockAdjustment& adjustment) {
  requirePermission(services, "products", "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    if (!std::isfinite(adjustment.quantity) || adjustment.quantity == 0)
      refuse("invalid_quantity", "Inventory event quantity must be a non-zero number");
    requireProduct(scoped, adjustment.productId);
    const std::string now = nowIso(services);
    NewMovement m;
    m.syncId = createSyncId("iev", *services.clock);
    m.productId = adjustment.productId;
    m.locationId = resolveLocation(scoped, adjustment.locationId);
    m.quantity = adjustment.quantity;
    m.eventKind = "manual";
    m.sourceKind = "manual";
    m.sourceEvent = "manual";
    m.baseCurrency = businessCurrency(scoped);
    m.effectiveOn = adjustment.effectiveOn.value_or(now.substr(0, 10));
    // A movement recorded on its own day keeps its instant in the stock order.
    if (m.effectiveOn == now.substr(0, 10))
      m.instant = now;
    m.notes = adjustment.notes;
    if (adjustment.quantity > 0) {
      const std::string message = "Positive manual inventory adjustments require a unit cost";
      if (!adjustment.unitCost)
        refuse("unit_cost_required", message);
      m.baseTotalCostMinor = totalCost(adjustment.quantity, *adjustment.unitCost, message);
      m.unitCostMinor = totalCost(1, *adjustment.unitCost, message);
    }
    const WrittenMovement written = insertMovement(scoped, m);
    // A manual movement is its own source: its journal is its own.
    scoped.runAsync("UPDATE inventory_events SET source_id = id WHERE id = ?", {written.id});
    RevaluationRequest revaluation;
    revaluation.productIds = {m.productId};
    revaluation.newEventIds = {written.id};
    revaluation.mode =
        allowsShortSales(scoped) ? ValuationMode::Preserve : ValuationMode::PreventIncrease;
    revaluation.alerts = services.stockAlerts;
    revalueProducts(scoped, revaluation);
    if (services.audit != nullptr)
      services.audit->record(scoped, {"inventory-events", "create", m.syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "inventory_event", m.syncId);
    return movementRow(scoped, written.id);
  });
}

Json addOpeningStock(TransactionContext& tx, const DomainServices& services,
                     const StockAdjustment& opening) {
  requirePermission(services, "products", "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    if (!std::isfinite(opening.quantity) || opening.quantity <= 0)
      refuse("invalid_quantity", "Inventory event quantity must be a non-zero number");
    requireProduct(scoped, opening.productId);
    const int64_t locationId = resolveLocation(scoped, opening.locationId);
    if (scoped.getFirstAsync(
            "SELECT 1 AS found FROM inventory_events WHERE product_id = ? AND location_id = ? "
            "AND archived_at IS NULL LIMIT 1",
            {opening.productId, locationId}))
      refuse("opening_after_activity",
             "Opening stock can only be added before any inventory activity exists");
    const std::string message = "Opening stock unit cost must be 0 or greater";
    NewMovement m;
    m.syncId =
        "inv-opening-" + std::to_string(opening.productId) + "-" + std::to_string(locationId);
    m.productId = opening.productId;
    m.locationId = locationId;
    m.quantity = opening.quantity;
    m.eventKind = "opening_balance";
    m.sourceKind = "product";
    m.sourceEvent = "opening_balance";
    m.sourceId = opening.productId;
    m.baseCurrency = businessCurrency(scoped);
    m.effectiveOn = opening.effectiveOn.value_or(nowIso(services).substr(0, 10));
    m.baseTotalCostMinor = totalCost(opening.quantity, opening.unitCost.value_or("0"), message);
    m.unitCostMinor = totalCost(1, opening.unitCost.value_or("0"), message);
    const WrittenMovement written = insertMovement(scoped, m);
    RevaluationRequest revaluation;
    revaluation.productIds = {m.productId};
    revaluation.newEventIds = {written.id};
    revaluation.alerts = services.stockAlerts;
    revalueProducts(scoped, revaluation);
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "inventory_event", m.syncId);
    return movementRow(scoped, written.id);
  });
}

Json productStockValuation(TransactionContext& tx, int64_t productId) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT location.id AS location_id, location.name AS location, 0 AS on_hand, "
           "0 AS valued_quantity, "
           "(SELECT coalesce(sum(remaining_base_cost_minor), 0) FROM inventory_receipt_layers "
           "WHERE product_id = ?1 AND location_id = location.id) AS remaining_cost_minor, "
           "(SELECT count(*) FROM inventory_receipt_layers WHERE product_id = ?1 AND location_id "
           "= location.id AND remaining_qty > 0 AND base_cost_status = 'unknown') AS "
           "unknown_cost_layers, "
           "0 AS unresolved_quantity "
           "FROM locations AS location WHERE EXISTS (SELECT 1 FROM inventory_events WHERE "
           "product_id = ?1 AND location_id = location.id) ORDER BY location.id",
           {productId})) {
    // The quantities are added up here, exactly (see sumQuantities).
    const SqlParams place{productId, row.at("location_id")};
    Json stock = row;
    stock["on_hand"] = stockBalance(tx, productId, integerMember(row, "location_id")).toNumber();
    stock["valued_quantity"] =
        sumQuantities(tx,
                      "SELECT remaining_qty AS quantity, count(*) AS count FROM "
                      "inventory_receipt_layers WHERE product_id = ? AND location_id = ? "
                      "GROUP BY remaining_qty",
                      place)
            .toNumber();
    stock["unresolved_quantity"] =
        sumQuantities(tx,
                      "SELECT quantity, count(*) AS count FROM inventory_unresolved_issues "
                      "WHERE product_id = ? AND location_id = ? GROUP BY quantity",
                      place)
            .toNumber();
    rows.push_back(std::move(stock));
  }
  return rows;
}

// Used-up layers stay in the table but are filtered out; a product with none open gets an empty
// array, not null.
Json productStockLayers(TransactionContext& tx, int64_t productId) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT id, location_id, source_kind, source_id, received_qty, remaining_qty, "
           "base_cost_status, base_total_cost_minor, remaining_base_cost_minor, base_currency, "
           "effective_at FROM inventory_receipt_layers WHERE product_id = ? AND remaining_qty > 0 "
           "ORDER BY id",
           {productId}))
    rows.push_back(row);
  return rows;
}

}  // namespace kestrova::app
