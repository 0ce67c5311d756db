#include "app/domain/inventory/historical_valuation.h"

#include <map>

#include "app/domain/inventory/inventory_allowance.h"
#include "app/domain/inventory/landed_costs.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_replay.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

// The number of requested products in one replay; the linked products come on top of it.
constexpr size_t kBatch = 100;

// The replay of the products (and those production links to them) up to the end of date.
ReplayState replayUntil(TransactionContext& tx, const std::string& date,
                        const std::set<int64_t>& productIds) {
  // A produced item's cost comes from what went into it, so replaying the requested products alone
  // would leave those costs unresolved.
  const std::set<int64_t> linked = productionClosure(tx, productIds);
  std::vector<StockFact> facts;
  for (StockFact& fact : mergeInStockOrder(readFacts(tx, linked), readValueCharges(tx, linked))) {
    // The first ten characters are the calendar day, so everything on the cut-off day itself is
    // kept. Filtering after the merge leaves the stock order intact.
    if (fact.effectiveAt.substr(0, 10) <= date)
      facts.push_back(std::move(fact));
  }
  return replayFacts(facts);
}

struct PlaceTotals {
  Quantity quantity;
  std::string currency;
  int64_t amount = 0;
  int64_t allowance = 0;
  bool complete = true;
};

std::map<std::pair<int64_t, int64_t>, PlaceTotals> totalsOf(const ReplayState& state,
                                                            const std::set<int64_t>& wanted) {
  std::map<std::pair<int64_t, int64_t>, PlaceTotals> totals;
  for (const ReplayLayer& layer : state.layers) {
    if (layer.remainingQty.sign() <= 0 || wanted.count(layer.productId) == 0)
      continue;
    PlaceTotals& place = totals[{layer.productId, layer.locationId}];
    place.quantity += layer.remainingQty;
    place.allowance += layer.remainingAllowance;
    if (!layer.remainingBaseCost ||
        (!place.currency.empty() && place.currency != layer.baseCurrency)) {
      place.complete = false;
      continue;
    }
    place.currency = layer.baseCurrency;
    place.amount += *layer.remainingBaseCost + layer.remainingLandedCost;
  }
  for (const ReplayShortage& shortage : state.shortages) {
    if (shortage.quantity.sign() <= 0 || wanted.count(shortage.productId) == 0)
      continue;
    PlaceTotals& place = totals[{shortage.productId, shortage.locationId}];
    place.quantity -= shortage.quantity;
    place.complete = false;
  }
  return totals;
}

// Splits the ids in ascending order: 250 ids give batches of 100, 100 and 50, and an empty set
// gives no batch at all.
std::vector<std::set<int64_t>> batchesOf(const std::set<int64_t>& ids) {
  std::vector<std::set<int64_t>> batches;
  for (int64_t id : ids) {
    if (batches.empty() || batches.back().size() == kBatch)
      batches.emplace_back();
    batches.back().insert(id);
  }
  return batches;
}

// The products with a live movement dated on or before the date.
std::set<int64_t> productsMovedBy(TransactionContext& tx, const std::string& date) {
  std::set<int64_t> products;
  for (const Json& row : tx.getAllAsync(
           "SELECT DISTINCT product_id FROM inventory_events WHERE archived_at IS NULL AND "
           "substr(coalesce(effective_on, created_at), 1, 10) <= ?",
           {date}))
    products.insert(integerMember(row, "product_id"));
  return products;
}

// A kind of stock document: its tables, and what else keeps one of them from moving stock.
struct StockDocumentKind {
  const char* sourceKind;
  const char* table;
  const char* itemTable;
  const char* itemKey;
  const char* movesStock;  // a condition on "document"
};

// An invoice tied to a delivery note is left out because the note has its own row here, and a bill
// from a receipt because the receipt moved the goods. Kinds without such an exception use the
// condition 1, which is true for each row.
const StockDocumentKind kStockDocuments[] = {
    {"invoice", "invoices", "invoice_items", "invoice_id",
     "document.earned_delivery_id IS NULL AND NOT EXISTS (SELECT 1 FROM delivery_notes WHERE "
     "converted_invoice_id = document.id)"},
    {"bill", "bills", "bill_items", "bill_id", "document.purchase_receipt_id IS NULL"},
    {"credit_note", "credit_notes", "credit_note_items", "credit_note_id",
     "document.credit_note_purpose IS NULL"},
    {"debit_note", "debit_notes", "debit_note_items", "debit_note_id", "1"},
    {"delivery_note", "delivery_notes", "delivery_note_items", "delivery_note_id", "1"},
};

// Submitted documents dated by the cut-off that hold a product they should move by its frozen
// setting (or, without one, by its tracking now) yet left no movement of it: the replay, which
// counts only movements, cannot say whether their stock belongs in the valuation. One per
// document and product.
int64_t uncertainEligibility(TransactionContext& tx, const std::string& date) {
  int64_t uncertain = 0;
  for (const StockDocumentKind& kind : kStockDocuments) {
    // Table and column names cannot be bound as parameters, so they are joined in from the
    // constant table above; the kind and the date are bound, with ?1 used in two places. A
    // document with the same product on two lines counts once, one with three such products counts
    // three times.
    const std::string sql =
        std::string(
            "SELECT count(*) AS uncertain FROM (SELECT DISTINCT document.id, "
            "item.product_id FROM ") +
        kind.table + " AS document JOIN " + kind.itemTable + " AS item ON item." + kind.itemKey +
        " = document.id JOIN products AS product ON product.id = item.product_id LEFT JOIN "
        "legacy_document_stock AS frozen ON frozen.source_kind = ?1 AND frozen.source_id = "
        "document.id AND frozen.product_id = item.product_id WHERE document.docstatus = 1 AND "
        "document.archived_at IS NULL AND substr(document.issued_at, 1, 10) <= ?2 AND " +
        kind.movesStock +
        " AND coalesce(frozen.tracked, product.track_inventory) = 1 AND NOT EXISTS (SELECT 1 "
        "FROM inventory_events AS event WHERE event.source_kind = ?1 AND event.source_id = "
        "document.id AND event.product_id = item.product_id AND event.archived_at IS NULL))";
    // An aggregate without grouping returns one row even when nothing matches, so the result can
    // be dereferenced directly.
    uncertain += integerMember(*tx.getFirstAsync(sql, {kind.sourceKind, date}), "uncertain");
  }
  return uncertain;
}

// The entries come out sorted by currency code, since the map is; no amounts give an empty array,
// not null.
Json currencyList(const std::map<std::string, int64_t>& amounts) {
  Json list = Json::array();
  for (const auto& [currency, amount] : amounts)
    list.push_back({{"currency", currency}, {"amountMinor", amount}});
  return list;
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
      cost.quantity = totals.quantity.toNumber();
      cost.currency = totals.currency;
      if (totals.complete)
        cost.amountMinor = totals.amount;
      cost.allowanceMinor = totals.allowance;
      costs.push_back(std::move(cost));
    }
  }
  return costs;
}

// Totals the whole business by currency. The three counters tell how far the totals can be relied
// on: they are complete only when all of them are 0.
Json readHistoricalInventoryValuation(TransactionContext& tx, const std::string& date) {
  assertBusinessDate(date);
  const std::set<int64_t> products = productsMovedBy(tx, date);
  std::map<std::string, int64_t> byCurrency;
  std::map<std::string, int64_t> allowanceByCurrency;
  int64_t unknownLayers = 0;
  int64_t incompleteIssues = 0;
  for (const std::set<int64_t>& batch : batchesOf(products)) {
    const ReplayState state = replayUntil(tx, date, batch);
    for (const ReplayLayer& layer : state.layers) {
      if (layer.remainingQty <= 0 || batch.count(layer.productId) == 0)
        continue;
      // Counts layers, not units: one layer of 50 units without a cost adds 1. Its value is
      // missing from byCurrency.
      if (!layer.remainingBaseCost || layer.baseCurrency.empty())
        ++unknownLayers;
      else
        byCurrency[layer.baseCurrency] += *layer.remainingBaseCost + layer.remainingLandedCost;
      // Added even when the layer's cost is unknown, so the allowance may cover stock that
      // byCurrency leaves out.
      if (layer.remainingAllowance != 0)
        allowanceByCurrency[layer.baseCurrency] += layer.remainingAllowance;
    }
    for (const ReplayShortage& shortage : state.shortages) {
      // Each open shortage adds 1 whatever its quantity.
      if (shortage.quantity > 0 && batch.count(shortage.productId) > 0)
        ++incompleteIssues;
    }
  }
  return {{"cutoffDate", date},
          {"byCurrency", currencyList(byCurrency)},
          {"allowanceByCurrency", currencyList(allowanceByCurrency)},
          {"unknownCostLayers", unknownLayers},
          {"incompleteIssues", incompleteIssues},
          {"uncertainEligibility", uncertainEligibility(tx, date)}};
}

Json readInventoryAllowance(TransactionContext& tx, const std::string& date,
                            const std::optional<std::set<int64_t>>& productIds,
                            const std::optional<std::string>& since) {
  assertBusinessDate(date);
  if (since)
    assertBusinessDate(*since);
  std::map<std::string, int64_t> held;
  std::map<std::string, int64_t> released;
  std::map<std::string, int64_t> releasedBySales;
  std::map<std::string, int64_t> releasedByShortages;
  for (const std::set<int64_t>& batch : batchesOf(productIds.value_or(productsMovedBy(tx, date)))) {
    const ReplayState state = replayUntil(tx, date, batch);
    for (const ReplayLayer& layer : state.layers) {
      if (layer.remainingAllowance != 0 && batch.count(layer.productId) > 0)
        held[layer.baseCurrency] += layer.remainingAllowance;
    }
    for (const ReplayAllocation& allocation : state.allocations) {
      if (allocation.allowanceRelease != 0 && batch.count(allocation.productId) > 0 &&
          (!since || allocation.effectiveAt.substr(0, 10) > *since)) {
        released[allocation.baseCurrency] += allocation.allowanceRelease;
        // Stock found missing (a count's or a manual issue) releases through shortages; every
        // other issue that may carry an allowance is a sale.
        const bool shortage =
            allocation.sourceKind == "adjustment" || allocation.sourceKind == "manual";
        (shortage ? releasedByShortages : releasedBySales)[allocation.baseCurrency] +=
            allocation.allowanceRelease;
      }
    }
  }
  return {{"cutoffDate", date},
          {"byCurrency", currencyList(held)},
          {"releases", currencyList(released)},
          {"saleReleases", currencyList(releasedBySales)},
          {"shortageReleases", currencyList(releasedByShortages)}};
}

}  // namespace kestrova::app
