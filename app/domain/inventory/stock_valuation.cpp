#include "app/domain/inventory/stock_valuation.h"

#include <map>
#include <tuple>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_allowance.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_gl.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/landed_costs.h"
#include "app/domain/inventory/stock_alerts.h"
#include "app/domain/inventory/stock_checkpoints.h"
#include "app/domain/inventory/stock_checks.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_order.h"
#include "app/domain/inventory/stock_replay.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

using inventory_rows::idList;
using inventory_rows::nullable;
using inventory_rows::quantityMember;

using Place = std::pair<int64_t, int64_t>;

// Used when resuming from a checkpoint: 32 sources are still rebuilt one by one, 33 switch to the
// rebuild by product.
constexpr size_t kSourceBySourceLimit = 32;

// In memory 0 stands for no location, in the tables null does. The reads turn it back with
// coalesce(location_id, 0), so both sides must keep this convention.
Json location(int64_t id) {
  return id == 0 ? Json() : Json(id);
}

// Unit cost in storage units, rounded half away from zero; nothing when the cost is unknown.
std::optional<int64_t> unitCost(const std::optional<int64_t>& total, const Quantity& quantity) {
  if (!total || quantity.sign() <= 0)
    return std::nullopt;
  return allocateInventoryAmount(*total, 0, 1, quantity);
}

// Unresolved quantity per product and location, added up exactly; in AllowSaleShortage mode the
// short sales of flagged invoices do not count.
std::map<Place, Quantity> unresolvedTotals(TransactionContext& tx,
                                           const std::set<int64_t>& products, ValuationMode mode) {
  std::map<Place, Quantity> totals;
  if (products.empty())
    return totals;
  std::string sql =
      "SELECT product_id, coalesce(location_id, 0) AS location_id, quantity "
      "FROM inventory_unresolved_issues WHERE product_id IN (" +
      idList(products) + ")";
  if (mode == ValuationMode::AllowSaleShortage)
    sql +=
        " AND NOT (source_kind = 'invoice' AND source_id IN "
        "(SELECT id FROM invoices WHERE allow_sale_shortage = 1))";
  for (const Json& row : tx.getAllAsync(sql))
    totals[{integerMember(row, "product_id"), integerMember(row, "location_id")}] +=
        quantityMember(row, "quantity");
  return totals;
}

void assertNoNewShortage(TransactionContext& tx, const std::map<Place, Quantity>& before,
                         const std::set<int64_t>& products, ValuationMode mode) {
  if (mode == ValuationMode::Preserve)
    return;
  for (const auto& [place, quantity] : unresolvedTotals(tx, products, mode)) {
    const auto found = before.find(place);
    const Quantity earlier = found == before.end() ? Quantity() : found->second;
    if ((quantity - earlier).toNumber() > kStockTolerance)
      throw InsufficientValuedStockError(place.first, productName(tx, place.first));
  }
}

int64_t insertLayer(TransactionContext& tx, const ReplayLayer& layer) {
  const bool known = layer.baseTotalCost.has_value();
  const std::optional<int64_t> unit = unitCost(layer.baseTotalCost, layer.receivedQty);
  return tx
      .runAsync(
          "INSERT INTO inventory_receipt_layers (product_id, location_id, source_kind, source_id, "
          "source_item_id, source_event, received_qty, remaining_qty, unit_cost_minor, "
          "cost_status, currency, base_unit_cost_minor, base_cost_status, base_currency, "
          "base_total_cost_minor, remaining_base_cost_minor, remaining_landed_cost_minor, "
          "remaining_allowance_minor, effective_at, replay_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
          "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {layer.productId,
           location(layer.locationId),
           layer.sourceKind,
           layer.sourceId,
           nullable(layer.sourceItemId),
           layer.eventKind,
           layer.receivedQty.toNumber(),
           layer.remainingQty.toNumber(),
           nullable(unit),
           known ? "known" : "unknown",
           layer.baseCurrency,
           nullable(unit),
           known ? "known" : "unknown",
           layer.baseCurrency,
           nullable(layer.baseTotalCost),
           nullable(layer.remainingBaseCost),
           layer.remainingLandedCost,
           layer.remainingAllowance,
           layer.effectiveAt,
           layer.replayKey})
      .lastInsertRowId;
}

void insertAllocation(TransactionContext& tx, const ReplayAllocation& allocation, int64_t layerId) {
  const bool known = allocation.baseTotalCost.has_value();
  const std::optional<int64_t> unit = unitCost(allocation.baseTotalCost, allocation.quantity);
  tx.runAsync(
      "INSERT INTO inventory_issue_allocations (product_id, location_id, source_kind, source_id, "
      "source_item_id, layer_id, quantity, unit_cost_minor, total_cost_minor, cost_status, "
      "base_unit_cost_minor, base_total_cost_minor, base_cost_status, base_currency, "
      "allowance_release_minor, effective_at, replay_key) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {allocation.productId, location(allocation.locationId), allocation.sourceKind,
       allocation.sourceId, nullable(allocation.sourceItemId), layerId,
       allocation.quantity.toNumber(), nullable(unit), nullable(allocation.baseTotalCost),
       known ? "known" : "unknown", nullable(unit), nullable(allocation.baseTotalCost),
       known ? "known" : "unknown", allocation.baseCurrency, allocation.allowanceRelease,
       allocation.effectiveAt, allocation.replayKey});
}

void writeShortage(TransactionContext& tx, const ReplayShortage& shortage) {
  if (!shortage.changed)
    return;
  if (shortage.id != 0 && shortage.quantity.sign() <= 0) {
    tx.runAsync("DELETE FROM inventory_unresolved_issues WHERE id = ?", {shortage.id});
  } else if (shortage.id != 0) {
    tx.runAsync("UPDATE inventory_unresolved_issues SET quantity = ? WHERE id = ?",
                {shortage.quantity.toNumber(), shortage.id});
  } else if (shortage.quantity.sign() > 0) {
    tx.runAsync(
        "INSERT INTO inventory_unresolved_issues (product_id, location_id, source_kind, "
        "source_id, source_item_id, quantity, effective_at, replay_key) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {shortage.productId, location(shortage.locationId), shortage.sourceKind, shortage.sourceId,
         nullable(shortage.sourceItemId), shortage.quantity.toNumber(), shortage.effectiveAt,
         shortage.replayKey});
  }
}

// Writes what the replay opened or changed: adopted layers are updated, new ones inserted.
// Answers the stored id of every layer of the state.
std::vector<int64_t> writeState(TransactionContext& tx, const ReplayState& state) {
  std::vector<int64_t> layerIds(state.layers.size(), 0);
  for (size_t i = 0; i < state.layers.size(); ++i) {
    const ReplayLayer& layer = state.layers[i];
    if (layer.id != 0) {
      layerIds[i] = layer.id;
      if (layer.changed)
        tx.runAsync(
            "UPDATE inventory_receipt_layers SET remaining_qty = ?, remaining_base_cost_minor = ?, "
            "remaining_landed_cost_minor = ?, remaining_allowance_minor = ?, "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
            {layer.remainingQty.toNumber(), nullable(layer.remainingBaseCost),
             layer.remainingLandedCost, layer.remainingAllowance, layer.id});
    } else {
      layerIds[i] = insertLayer(tx, layer);
    }
  }
  for (const ReplayAllocation& allocation : state.allocations)
    insertAllocation(tx, allocation, layerIds[allocation.layer]);
  for (const ReplayShortage& shortage : state.shortages)
    writeShortage(tx, shortage);
  return layerIds;
}

// Clears everything the replay derives for these products, whatever its age. Allocations go before
// layers because they refer to them by layer_id.
void deleteDerived(TransactionContext& tx, const std::set<int64_t>& products) {
  const std::string list = idList(products);
  tx.runAsync("DELETE FROM inventory_issue_allocations WHERE product_id IN (" + list + ")");
  tx.runAsync("DELETE FROM inventory_receipt_layers WHERE product_id IN (" + list + ")");
  tx.runAsync("DELETE FROM inventory_unresolved_issues WHERE product_id IN (" + list + ")");
}

// The stored open layers and unresolved issues of the products, in the order the replay made
// them.
ReplayState storedOpenState(TransactionContext& tx, const std::set<int64_t>& products) {
  ReplayState state;
  const std::string list = idList(products);
  for (const Json& row :
       tx.getAllAsync(std::string("SELECT ") + kStoredLayerColumns +
                      " FROM inventory_receipt_layers WHERE remaining_qty > 0 AND product_id IN (" +
                      list + ") ORDER BY id"))
    state.adoptLayer(storedLayer(row));
  for (const Json& row : tx.getAllAsync(
           "SELECT id, product_id, coalesce(location_id, 0) AS location_id, source_kind, "
           "coalesce(source_id, 0) AS source_id, source_item_id, quantity, effective_at, "
           "coalesce(replay_key, '') AS replay_key FROM inventory_unresolved_issues "
           "WHERE product_id IN (" +
           list + ") ORDER BY id")) {
    ReplayShortage shortage;
    shortage.id = integerMember(row, "id");
    shortage.productId = integerMember(row, "product_id");
    shortage.locationId = integerMember(row, "location_id");
    shortage.sourceKind = textMember(row, "source_kind");
    shortage.sourceId = integerMember(row, "source_id");
    shortage.sourceItemId = optionalIntegerMember(row, "source_item_id");
    shortage.quantity = quantityMember(row, "quantity");
    shortage.effectiveAt = textMember(row, "effective_at");
    shortage.replayKey = textMember(row, "replay_key");
    state.adoptShortage(std::move(shortage));
  }
  return state;
}

// A missing state row counts as no rebuild needed. While the flag is set, both shortcuts,
// appending and resuming, are refused because the stored rows cannot be built upon.
bool needsRebuild(TransactionContext& tx) {
  const auto row =
      tx.getFirstAsync("SELECT needs_rebuild FROM inventory_valuation_state WHERE id = 1");
  return row && integerMember(*row, "needs_rebuild") != 0;
}

// True when the new facts can extend the stored state: each sorts after every other live
// movement of its product, and each depends on nothing but that state and the other new facts.
bool canAppend(TransactionContext& tx, const RevaluationRequest& request,
               const std::vector<StockFact>& facts) {
  if (request.withdrewMovements || facts.empty() || needsRebuild(tx))
    return false;
  std::map<int64_t, std::string> firstKey;
  std::set<int64_t> transferOuts;
  std::set<int64_t> productions;
  for (const StockFact& fact : facts) {
    if (fact.sortKey.empty() || (fact.eventKind == "sale_return" && fact.returnSourceId))
      return false;
    if (fact.eventKind == "transfer_in" && fact.pairedEventId &&
        transferOuts.count(*fact.pairedEventId) == 0)
      return false;
    if (fact.eventKind == "production_in" && productions.count(fact.sourceId) == 0)
      return false;
    if (fact.quantity.sign() < 0)
      transferOuts.insert(fact.eventId);
    if (fact.eventKind == "production_out")
      productions.insert(fact.sourceId);
    auto [at, inserted] = firstKey.emplace(fact.productId, fact.sortKey);
    if (!inserted && fact.sortKey < at->second)
      at->second = fact.sortKey;
  }
  const std::string newIds = idList(request.newEventIds);
  for (const auto& [productId, key] : firstKey) {
    // Landed charges and assessments sort by their date alone; one dated from the new facts' day
    // on follows them.
    if (hasLandedChargeFrom(tx, productId, key.substr(2, 10)) ||
        hasAllowanceAssessmentFrom(tx, productId, key.substr(2, 10)))
      return false;
    if (tx.getFirstAsync("SELECT 1 AS found FROM inventory_events WHERE product_id = ? AND "
                         "archived_at IS NULL AND stock_sort_key >= ? AND id NOT IN (" +
                             newIds + ") LIMIT 1",
                         {productId, key}))
      return false;
  }
  return true;
}

std::set<int64_t> productsOf(const std::vector<StockFact>& facts) {
  std::set<int64_t> products;
  for (const StockFact& fact : facts)
    products.insert(fact.productId);
  return products;
}

std::vector<int64_t> refreshLowStock(TransactionContext& tx, const std::set<int64_t>& products,
                                     StockAlertSink* alerts) {
  const std::string now =
      textMember(*tx.getFirstAsync("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now') AS now"), "now");
  std::vector<int64_t> triggered = rebuildProductLowStockStates(tx, products, now);
  noticeLowStockAfterCommit(tx, alerts, triggered);
  return triggered;
}

// The facts of a group of products from the checkpoint key on.
std::vector<StockFact> factsFrom(TransactionContext& tx, const std::set<int64_t>& group,
                                 const std::string& key) {
  // Charges are read for the whole group and cut to the key here. One lying exactly on the key is
  // kept, which matches the deletion of rows with replay_key >= the checkpoint key.
  std::vector<StockFact> charges;
  for (StockFact& charge : readValueCharges(tx, group)) {
    if (charge.sortKey >= key)
      charges.push_back(std::move(charge));
  }
  return mergeInStockOrder(readFactsFrom(tx, group, key), std::move(charges));
}

// The earliest stock order key that the facts depend on: a sale return restores its invoice's
// allocations, a landed charge looks for its receipt's layer; both must be replayed too.
std::optional<std::string> earliestDependency(TransactionContext& tx,
                                              const std::vector<StockFact>& facts) {
  std::optional<std::string> earliest;
  for (const StockFact& fact : facts) {
    std::optional<std::pair<std::string, int64_t>> source;
    if (fact.eventKind == "sale_return" && fact.returnSourceId)
      source = {"invoice", *fact.returnSourceId};
    else if (fact.landed)
      source = {"bill", fact.landed->receiptBillId};
    if (!source)
      continue;
    // A source may have several movements of the product, and the earliest one bounds the replay.
    // If none is live, min() yields null and the fact sets no bound.
    const auto row = tx.getFirstAsync(
        "SELECT min(stock_sort_key) AS sort_key FROM inventory_events WHERE product_id = ? AND "
        "source_kind = ? AND source_id = ? AND archived_at IS NULL",
        {fact.productId, source->first, source->second});
    const std::optional<std::string> key =
        row ? optionalTextMember(*row, "sort_key") : std::nullopt;
    if (key && (!earliest || *key < *earliest))
      earliest = key;
  }
  return earliest;
}

// Re-values one product, or one group of products linked by production, from the group's last
// checkpoint before the change: the rows their facts made from there on are deleted, the
// checkpoint's state is restored and the facts from there are applied again. Nothing when no
// checkpoint serves or the products are not one group; the caller then replays in full.
std::optional<RevaluationOutcome> resumeFromCheckpoint(TransactionContext& tx,
                                                       const std::set<int64_t>& products,
                                                       ValuationMode mode, StockAlertSink* alerts) {
  if (products.empty() || needsRebuild(tx))
    return std::nullopt;
  const std::set<int64_t> group = productionClosure(tx, products);
  if (productionClosure(tx, {*products.begin()}) != group)
    return std::nullopt;
  std::optional<StoredCheckpoint> checkpoint = latestCheckpoint(tx, group, std::nullopt);
  std::vector<StockFact> facts;
  while (checkpoint) {
    facts = factsFrom(tx, group, checkpoint->key);
    const std::optional<std::string> needed = earliestDependency(tx, facts);
    if (!needed || *needed >= checkpoint->key)
      break;
    checkpoint = latestCheckpoint(tx, group, *needed);
  }
  if (!checkpoint)
    return std::nullopt;
  RevaluationOutcome outcome;
  outcome.productIds = group;
  outcome.resumedFrom = checkpoint->key;
  const auto before = unresolvedTotals(tx, group, mode);
  const std::string list = idList(group);
  // The journals of sources whose rows go may change even if the replay does not touch them.
  std::set<std::tuple<int64_t, std::string, int64_t>> sources;
  for (const Json& row : tx.getAllAsync(
           "SELECT product_id, source_kind, coalesce(source_id, 0) AS source_id FROM "
           "inventory_receipt_layers WHERE product_id IN (" +
               list +
               ") AND replay_key >= ?1 UNION SELECT product_id, source_kind, "
               "coalesce(source_id, 0) FROM inventory_issue_allocations WHERE product_id IN (" +
               list + ") AND replay_key >= ?1",
           {checkpoint->key}))
    sources.insert({integerMember(row, "product_id"), textMember(row, "source_kind"),
                    integerMember(row, "source_id")});
  tx.runAsync("DELETE FROM inventory_issue_allocations WHERE product_id IN (" + list +
                  ") AND replay_key >= ?",
              {checkpoint->key});
  tx.runAsync(
      "DELETE FROM inventory_receipt_layers WHERE product_id IN (" + list + ") AND replay_key >= ?",
      {checkpoint->key});
  tx.runAsync("DELETE FROM inventory_unresolved_issues WHERE product_id IN (" + list + ")");
  ReplayState state = restoreCheckpoint(tx, *checkpoint);
  CheckpointRecorder checkpoints;
  for (size_t i = 0; i < facts.size(); ++i) {
    checkpoints.beforeFact(state, facts, i);
    state.apply(facts[i]);
  }
  const std::vector<int64_t> layerIds = writeState(tx, state);
  for (int64_t product : group)
    dropCheckpoints(tx, product, checkpoint->key);
  checkpoints.write(tx, group, layerIds);
  assertNoNewShortage(tx, before, group, mode);
  sources.insert(state.touchedSources.begin(), state.touchedSources.end());
  // Source by source costs a few reads each; past a few dozen, the products' grouped reads cost
  // less.
  if (sources.size() > kSourceBySourceLimit)
    rebuildInventoryGl(tx, group);
  else
    rebuildInventoryGlForSources(tx, sources);
  outcome.lowStockTriggered = refreshLowStock(tx, group, alerts);
  return outcome;
}

}  // namespace

// Widens the products by following shared production entries outward until nothing new turns up.
// If one entry links A and B and another links B and C, starting from A finds B in the first round
// and C in the second. Archived movements link nothing, and an empty set comes back empty.
std::set<int64_t> productionClosure(TransactionContext& tx, std::set<int64_t> productIds) {
  std::set<int64_t> frontier = productIds;
  while (!frontier.empty()) {
    const std::string list = idList(frontier);
    frontier.clear();
    for (const Json& row : tx.getAllAsync(
             "SELECT DISTINCT linked.product_id AS product_id FROM inventory_events AS touched "
             "JOIN inventory_events AS linked ON linked.source_kind = 'production_entry' AND "
             "linked.source_id = touched.source_id AND linked.archived_at IS NULL "
             "WHERE touched.source_kind = 'production_entry' AND touched.archived_at IS NULL "
             "AND touched.product_id IN (" +
             list + ")")) {
      const int64_t linked = integerMember(row, "product_id");
      // Only a product not seen before is searched from again, which ends the loop even when
      // production entries link products in a circle.
      if (productIds.insert(linked).second)
        frontier.insert(linked);
    }
  }
  return productIds;
}

RevaluationOutcome revalueProducts(TransactionContext& tx, const RevaluationRequest& request) {
  RevaluationOutcome outcome;
  tx.withSavepoint([&](TransactionContext& scoped) {
    const std::vector<StockFact> added = readFactsById(scoped, request.newEventIds);
    if (canAppend(scoped, request, added)) {
      outcome.appended = true;
      outcome.productIds = productsOf(added);
      const auto before = unresolvedTotals(scoped, outcome.productIds, request.mode);
      // One product, or products of one production group, keep taking checkpoints as their facts
      // are appended; the state then holds the whole group's open layers, as a checkpoint must.
      const std::set<int64_t> group = productionClosure(scoped, outcome.productIds);
      const bool oneGroup = productionClosure(scoped, {*outcome.productIds.begin()}) == group;
      ReplayState state = storedOpenState(scoped, oneGroup ? group : outcome.productIds);
      CheckpointRecorder checkpoints;
      if (oneGroup)
        checkpoints.startAfter(factsSinceCheckpoint(scoped, group, idList(request.newEventIds)));
      for (size_t i = 0; i < added.size(); ++i) {
        if (oneGroup)
          checkpoints.beforeFact(state, added, i);
        state.apply(added[i]);
      }
      const std::vector<int64_t> layerIds = writeState(scoped, state);
      if (oneGroup)
        checkpoints.write(scoped, group, layerIds);
      assertNoNewShortage(scoped, before, outcome.productIds, request.mode);
      rebuildInventoryGlForSources(scoped, state.touchedSources);
      outcome.lowStockTriggered = refreshLowStock(scoped, outcome.productIds, request.alerts);
      return;
    }
    std::set<int64_t> products = request.productIds;
    for (const StockFact& fact : added)
      products.insert(fact.productId);
    if (auto resumed = resumeFromCheckpoint(scoped, products, request.mode, request.alerts)) {
      outcome = std::move(*resumed);
      return;
    }
    outcome = rebuildProductValuation(scoped, products, request.mode, request.alerts);
  });
  return outcome;
}

RevaluationOutcome rebuildProductValuation(TransactionContext& tx, std::set<int64_t> productIds,
                                           ValuationMode mode, StockAlertSink* alerts) {
  RevaluationOutcome outcome;
  if (productIds.empty())
    return outcome;
  tx.withSavepoint([&](TransactionContext& scoped) {
    outcome.productIds = productionClosure(scoped, std::move(productIds));
    const auto before = unresolvedTotals(scoped, outcome.productIds, mode);
    deleteDerived(scoped, outcome.productIds);
    const std::vector<StockFact> facts = mergeInStockOrder(
        readFacts(scoped, outcome.productIds), readValueCharges(scoped, outcome.productIds));
    // Checkpoints are kept when the products replayed are one group: a product on its own, or
    // products linked by production.
    const bool oneGroup =
        productionClosure(scoped, {*outcome.productIds.begin()}) == outcome.productIds;
    ReplayState state;
    CheckpointRecorder checkpoints;
    for (size_t i = 0; i < facts.size(); ++i) {
      if (oneGroup)
        checkpoints.beforeFact(state, facts, i);
      state.apply(facts[i]);
    }
    const std::vector<int64_t> layerIds = writeState(scoped, state);
    for (int64_t product : outcome.productIds)
      dropCheckpoints(scoped, product, std::nullopt);
    if (oneGroup)
      checkpoints.write(scoped, outcome.productIds, layerIds);
    assertNoNewShortage(scoped, before, outcome.productIds, mode);
    rebuildInventoryGl(scoped, outcome.productIds);
    outcome.lowStockTriggered = refreshLowStock(scoped, outcome.productIds, alerts);
  });
  return outcome;
}

// Movements written before movements carried their stock order get one from what they hold:
// date only, ordered by row id within their priority.
void orderUnorderedMovements(TransactionContext& tx) {
  // Touches only rows without a key, so running it again changes nothing. Where no effective date
  // is stored, the day is cut from created_at: "2024-03-05T09:30:00Z" gives "2024-03-05".
  for (const Json& row : tx.getAllAsync(
           "SELECT id, event_kind, quantity, return_source_id, "
           "coalesce(effective_on, substr(created_at, 1, 10)) AS business_date "
           "FROM inventory_events WHERE stock_sort_key IS NULL OR stock_sort_key = ''")) {
    StockOrderFacts order;
    order.eventKind = textMember(row, "event_kind");
    order.quantity = row.at("quantity").get<double>();
    order.returnsNamedInvoice =
        order.eventKind == "sale_return" && !row.at("return_source_id").is_null();
    order.businessDate = textMember(row, "business_date");
    order.orderKey = rowOrderKey(integerMember(row, "id"));
    tx.runAsync("UPDATE inventory_events SET stock_sort_key = ? WHERE id = ?",
                {stockSortKey(order), integerMember(row, "id")});
  }
}

// Re-values everything in one savepoint. Movements are given their order first, because the replay
// sorts by it.
void rebuildAllInventoryValuation(TransactionContext& tx) {
  tx.withSavepoint([&](TransactionContext& scoped) {
    orderUnorderedMovements(scoped);
    std::set<int64_t> products;
    // Layers and journal sources are searched as well as movements, so a product whose movements
    // are gone still gets its leftover rows cleared.
    for (const Json& row :
         scoped.getAllAsync("SELECT DISTINCT product_id FROM inventory_events UNION "
                            "SELECT DISTINCT product_id FROM inventory_receipt_layers UNION "
                            "SELECT DISTINCT product_id FROM inventory_gl_sources"))
      products.insert(integerMember(row, "product_id"));
    // Products are replayed in batches, each batch widened by its production links.
    std::set<int64_t> batch;
    // With 450 products the batches hold 200, 200 and 50. A product pulled into an earlier batch
    // by a production link may be replayed again in its own, which repeats the work but starts
    // from cleared rows.
    for (int64_t product : products) {
      batch.insert(product);
      if (batch.size() == 200) {
        rebuildProductValuation(scoped, batch);
        batch.clear();
      }
    }
    // Takes the remainder. When the count divides evenly by 200 the batch is empty and the call
    // returns at once.
    rebuildProductValuation(scoped, batch);
    // Cleared last and in the same savepoint, so the flag is reset only once every batch has
    // succeeded. The insert covers a database that has no state row yet.
    scoped.runAsync(
        "INSERT INTO inventory_valuation_state (id, needs_rebuild) VALUES (1, 0) "
        "ON CONFLICT (id) DO UPDATE SET needs_rebuild = 0, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
  });
}

// Costs a single read when the flag is clear, so it can be called ahead of work that relies on the
// stored valuation.
void ensureInventoryValuationReady(TransactionContext& tx) {
  if (needsRebuild(tx))
    rebuildAllInventoryValuation(tx);
}

}  // namespace kestrova::app
