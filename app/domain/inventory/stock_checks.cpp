#include "app/domain/inventory/stock_checks.h"

#include <map>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_order.h"
#include "app/domain/inventory/stock_replay.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {

Json draftInvoiceStockCheck(TransactionContext& tx, const std::vector<DraftStockItem>& items,
                            int64_t locationId, const std::string& businessDate) {
  std::map<int64_t, Quantity> requested;
  for (const DraftStockItem& item : items) {
    if (tracksStock(tx, item.productId))
      requested[item.productId] += Quantity::fromNumber(item.quantity);
  }
  // A sale of that day sorts after the day's purchases, returns and manual receipts.
  StockOrderFacts sale;
  sale.eventKind = "sale";
  sale.quantity = -1;
  sale.businessDate = businessDate;
  const std::string saleKey = stockSortKey(sale);
  Json rows = Json::array();
  for (const auto& [productId, quantity] : requested) {
    std::vector<StockFact> facts;
    for (StockFact& fact : readFacts(tx, productionClosure(tx, {productId}))) {
      if (fact.sortKey < saleKey)
        facts.push_back(std::move(fact));
    }
    const ReplayState state = replayFacts(facts);
    Quantity available;
    for (const ReplayLayer& layer : state.layers) {
      if (layer.productId == productId && layer.locationId == locationId)
        available += layer.remainingQty;
    }
    for (const ReplayShortage& shortage : state.shortages) {
      if (shortage.productId == productId && shortage.locationId == locationId)
        available -= shortage.quantity;
    }
    available = std::max(available, Quantity());
    const Quantity shortage = std::max(quantity - available, Quantity());
    rows.push_back({{"productId", productId},
                    {"requestedQuantity", quantity.toNumber()},
                    {"availableQuantity", available.toNumber()},
                    {"shortageQuantity", shortage.toNumber()},
                    {"hasSufficientValuedStock", shortage.toNumber() <= kStockTolerance}});
  }
  return rows;
}

namespace {

// The product's balance over all locations: the exact sum of its live movements.
Quantity productBalance(TransactionContext& tx, int64_t productId) {
  return inventory_rows::sumQuantities(
      tx,
      "SELECT quantity, count(*) AS count FROM inventory_events WHERE product_id = ? AND "
      "archived_at IS NULL GROUP BY quantity",
      {productId});
}

}  // namespace

std::vector<int64_t> rebuildProductLowStockStates(TransactionContext& tx,
                                                  const std::set<int64_t>& productIds,
                                                  const std::string& now) {
  std::string filter;
  for (int64_t id : productIds)
    filter += (filter.empty() ? "" : ",") + std::to_string(id);
  std::vector<int64_t> triggered;
  for (const Json& row : tx.getAllAsync(
           "SELECT rule.product_id AS product_id, rule.is_active AS is_active, "
           "rule.threshold_quantity AS threshold, coalesce(state.alert_active, 0) AS was_active "
           "FROM reordering_rules AS rule JOIN products AS product ON product.id = "
           "rule.product_id LEFT JOIN product_low_stock_states AS state ON state.product_id = "
           "rule.product_id WHERE rule.archived_at IS NULL AND product.archived_at IS NULL" +
           (filter.empty() ? std::string() : " AND rule.product_id IN (" + filter + ")"))) {
    const int64_t productId = integerMember(row, "product_id");
    const double threshold = row.at("threshold").get<double>();
    const bool active =
        integerMember(row, "is_active") != 0 && threshold > 0 &&
        (productBalance(tx, productId) - Quantity::fromNumber(threshold)).toNumber() <=
            kStockTolerance;
    const bool becameActive = active && integerMember(row, "was_active") == 0;
    if (becameActive)
      triggered.push_back(productId);
    tx.runAsync(
        "INSERT INTO product_low_stock_states (product_id, alert_active, last_triggered_at, "
        "updated_at) VALUES (?1, ?2, CASE WHEN ?3 THEN ?4 END, ?4) ON CONFLICT (product_id) DO "
        "UPDATE SET alert_active = ?2, last_triggered_at = CASE WHEN ?3 THEN ?4 ELSE "
        "last_triggered_at END, updated_at = ?4",
        {productId, active ? 1 : 0, becameActive ? 1 : 0, now});
  }
  return triggered;
}

}  // namespace kestrova::app
