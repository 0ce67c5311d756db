#include "app/domain/pos/pos_exchanges_stock.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "app/domain/inventory/historical_valuation.h"
#include "app/domain/inventory/recipes.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/money/quantity.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_rows.h"
#include "base/js_number.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// The base cost of quantity units at the unit cost, rounded half away from zero; a cost that does
// not fit storage cannot be carried.
int64_t exchangeLineCost(int64_t unitCost, const Quantity& quantity) {
  const long double total = static_cast<long double>(unitCost) * quantity.toNumber();
  if (!std::isfinite(static_cast<double>(total)) ||
      std::fabs(total) > static_cast<long double>(std::numeric_limits<int64_t>::max() / 2))
    throw PosOperationError("exchange_invalid");
  return static_cast<int64_t>(std::llround(total));
}

bool shortSalesAllowed(TransactionContext& tx) {
  const auto row = tx.getFirstAsync("SELECT allow_sale_shortage FROM app_settings WHERE id = 1");
  return row && rows::flag(*row, "allow_sale_shortage");
}

}  // namespace

std::optional<int64_t> exchangeReturnedUnitCost(TransactionContext& tx, int64_t productId,
                                                int64_t locationId, const std::string& date,
                                                const std::string& baseCurrency) {
  for (const HistoricalProductCost& held : readHistoricalProductCosts(tx, date, {productId})) {
    if (held.locationId != locationId || held.quantity <= 0 || !held.amountMinor ||
        held.currency != baseCurrency)
      continue;
    return static_cast<int64_t>(
        std::llround(static_cast<double>(*held.amountMinor) / held.quantity));
  }
  // Nothing valued on hand that day: the cost the product last came in at.
  const auto latest = tx.getFirstAsync(
      "SELECT base_unit_cost_minor FROM inventory_receipt_layers WHERE product_id = ? AND "
      "base_cost_status = 'known' AND base_unit_cost_minor IS NOT NULL AND base_currency = ? AND "
      "substr(effective_at, 1, 10) <= ? ORDER BY location_id = ? DESC, effective_at DESC, id "
      "DESC LIMIT 1",
      {productId, baseCurrency, date, locationId});
  if (!latest)
    return std::nullopt;
  return rows::integer(*latest, "base_unit_cost_minor");
}

void postPosExchangeStock(TransactionContext& tx, const PosExchangeStockPlace& place,
                          const Json& lines, const DomainServices& services) {
  // One movement per product and side, in the order the lines name them.
  std::vector<std::pair<std::string, int64_t>> order;
  std::map<std::pair<std::string, int64_t>, Quantity> quantities;
  const auto add = [&](const std::string& side, int64_t productId, double quantity) {
    const std::pair<std::string, int64_t> key{side, productId};
    if (quantities.count(key) == 0)
      order.push_back(key);
    quantities[key] += Quantity::fromNumber(quantity);
  };
  for (const Json& line : lines) {
    const auto product = tx.getFirstAsync(
        "SELECT id, selling_unit_id FROM products WHERE sync_id = ?", {line["productSyncId"]});
    if (!product)
      throw PosOperationError("exchange_references_changed");
    const int64_t productId = rows::integer(*product, "id");
    const double quantity = line["quantity"].get<double>();
    if (tracksStock(tx, productId)) {
      add(line["side"], productId, quantity);
      continue;
    }
    // A product made at the sale from a recipe moves its components instead.
    const Json unit = (*product)["selling_unit_id"];
    for (const ComponentQuantity& component : atSaleComponents(
             tx, productId,
             unit.is_null() ? std::nullopt : std::optional<int64_t>(unit.get<int64_t>()),
             formatJsNumber(quantity)))
      add(line["side"], component.productId, component.quantity);
  }
  if (order.empty())
    return;
  const std::string now = nowIso(services);
  RevaluationRequest revaluation;
  for (const auto& key : order) {
    const bool returned = key.first == "returned";
    const Quantity& quantity = quantities[key];
    NewMovement movement;
    movement.syncId = createSyncId("iev", *services.clock);
    movement.productId = key.second;
    movement.locationId = place.locationId;
    movement.quantity = returned ? quantity.toNumber() : -quantity.toNumber();
    movement.eventKind = returned ? "sale_return" : "sale";
    movement.sourceKind = "pos_exchange";
    movement.sourceId = place.exchangeId;
    movement.baseCurrency = place.baseCurrency;
    movement.effectiveOn = place.effectiveOn;
    if (place.effectiveOn == now.substr(0, 10))
      movement.instant = now;
    if (returned) {
      const std::optional<int64_t> unitCost = exchangeReturnedUnitCost(
          tx, key.second, place.locationId, place.effectiveOn, place.baseCurrency);
      if (!unitCost)
        throw PosOperationError("exchange_cost_required");
      movement.unitCostMinor = *unitCost;
      movement.baseTotalCostMinor = exchangeLineCost(*unitCost, quantity);
    }
    revaluation.newEventIds.insert(insertMovement(tx, movement).id);
    revaluation.productIds.insert(key.second);
  }
  revaluation.mode =
      shortSalesAllowed(tx) ? ValuationMode::Preserve : ValuationMode::PreventIncrease;
  revaluation.alerts = services.stockAlerts;
  revalueProducts(tx, revaluation);
}

Json readPosExchangeStock(TransactionContext& tx, int64_t exchangeId) {
  Json movements = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT product.sync_id, event.quantity, event.unit_cost_minor FROM inventory_events "
           "AS event JOIN products AS product ON product.id = event.product_id WHERE "
           "event.source_kind = 'pos_exchange' AND event.source_id = ? AND event.archived_at IS "
           "NULL ORDER BY event.id",
           {exchangeId})) {
    const double quantity = row["quantity"].get<double>();
    movements.push_back({{"productSyncId", rows::text(row, "sync_id")},
                         {"side", quantity > 0 ? "returned" : "replacement"},
                         {"quantity", std::fabs(quantity)},
                         {"unitCostMinor", row["unit_cost_minor"]}});
  }
  return movements;
}

}  // namespace kestrova::app
