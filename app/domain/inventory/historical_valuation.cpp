#include "app/domain/inventory/historical_valuation.h"

#include <map>

#include "app/domain/inventory/landed_costs.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_replay.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr size_t kBatch = 100;

// The replay of the products (and those production links to them) up to the end of date.
ReplayState replayUntil(TransactionContext& tx, const std::string& date,
                        const std::set<int64_t>& productIds) {
  const std::set<int64_t> linked = productionClosure(tx, productIds);
  std::vector<StockFact> facts;
  for (StockFact& fact : mergeInStockOrder(readFacts(tx, linked), readLandedCharges(tx, linked))) {
    if (fact.effectiveAt.substr(0, 10) <= date)
      facts.push_back(std::move(fact));
  }
  return replayFacts(facts);
}

struct PlaceTotals {
  double quantity = 0;
  std::string currency;
  int64_t amount = 0;
  bool complete = true;
};

std::map<std::pair<int64_t, int64_t>, PlaceTotals> totalsOf(const ReplayState& state,
                                                            const std::set<int64_t>& wanted) {
  std::map<std::pair<int64_t, int64_t>, PlaceTotals> totals;
  for (const ReplayLayer& layer : state.layers) {
    if (layer.remainingQty <= 0 || wanted.count(layer.productId) == 0)
      continue;
    PlaceTotals& place = totals[{layer.productId, layer.locationId}];
    place.quantity += layer.remainingQty;
    if (!layer.remainingBaseCost ||
        (!place.currency.empty() && place.currency != layer.baseCurrency)) {
      place.complete = false;
      continue;
    }
    place.currency = layer.baseCurrency;
    place.amount += *layer.remainingBaseCost + layer.remainingLandedCost;
  }
  for (const ReplayShortage& shortage : state.shortages) {
    if (shortage.quantity <= 0 || wanted.count(shortage.productId) == 0)
      continue;
    PlaceTotals& place = totals[{shortage.productId, shortage.locationId}];
    place.quantity -= shortage.quantity;
    place.complete = false;
  }
  return totals;
}

std::vector<std::set<int64_t>> batchesOf(const std::set<int64_t>& ids) {
  std::vector<std::set<int64_t>> batches;
  for (int64_t id : ids) {
    if (batches.empty() || batches.back().size() == kBatch)
      batches.emplace_back();
    batches.back().insert(id);
  }
  return batches;
}

}  // namespace

std::vector<HistoricalProductCost> readHistoricalProductCosts(TransactionContext& tx,
                                                              const std::string& date,
                                                              const std::set<int64_t>& productIds) {
  assertBusinessDate(date);
  std::vector<HistoricalProductCost> costs;
  for (const std::set<int64_t>& batch : batchesOf(productIds)) {
    for (const auto& [place, totals] : totalsOf(replayUntil(tx, date, batch), batch)) {
      HistoricalProductCost cost;
      cost.productId = place.first;
      cost.locationId = place.second;
      cost.quantity = totals.quantity;
      cost.currency = totals.currency;
      if (totals.complete)
        cost.amountMinor = totals.amount;
      costs.push_back(std::move(cost));
    }
  }
  return costs;
}

Json readHistoricalInventoryValuation(TransactionContext& tx, const std::string& date) {
  assertBusinessDate(date);
  std::set<int64_t> products;
  for (const Json& row : tx.getAllAsync(
           "SELECT DISTINCT product_id FROM inventory_events WHERE archived_at IS NULL AND "
           "substr(coalesce(effective_on, created_at), 1, 10) <= ?",
           {date}))
    products.insert(integerMember(row, "product_id"));
  std::map<std::string, int64_t> byCurrency;
  int64_t unknownLayers = 0;
  int64_t incompleteIssues = 0;
  for (const std::set<int64_t>& batch : batchesOf(products)) {
    const ReplayState state = replayUntil(tx, date, batch);
    for (const ReplayLayer& layer : state.layers) {
      if (layer.remainingQty <= 0 || batch.count(layer.productId) == 0)
        continue;
      if (!layer.remainingBaseCost || layer.baseCurrency.empty())
        ++unknownLayers;
      else
        byCurrency[layer.baseCurrency] += *layer.remainingBaseCost + layer.remainingLandedCost;
    }
    for (const ReplayShortage& shortage : state.shortages) {
      if (shortage.quantity > 0 && batch.count(shortage.productId) > 0)
        ++incompleteIssues;
    }
  }
  Json currencies = Json::array();
  for (const auto& [currency, amount] : byCurrency)
    currencies.push_back({{"currency", currency}, {"amountMinor", amount}});
  return {{"cutoffDate", date},
          {"byCurrency", currencies},
          {"unknownCostLayers", unknownLayers},
          {"incompleteIssues", incompleteIssues},
          {"uncertainEligibility", 0}};
}

}  // namespace kestrova::app
