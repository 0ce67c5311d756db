#include "app/domain/inventory/stock_checkpoints.h"
#include "app/domain/inventory/inventory_rows.h"

#include <map>

#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

using inventory_rows::nullable;
using inventory_rows::quantityMember;

size_t interval = 256;

// Keeps null apart from 0, so a layer without a known cost does not turn into one that costs
// nothing.
std::optional<int64_t> optionalInteger(const Json& value) {
  return value.is_null() ? std::nullopt : std::optional<int64_t>(value.get<int64_t>());
}

// A fact that must come right after the one before it (its key is that one's followed by "+").
bool followsItsIssue(const StockFact& fact) {
  return !fact.sortKey.empty() && fact.sortKey.back() == '+';
}

Json shortageJson(const ReplayShortage& shortage) {
  return {{"productId", shortage.productId},
          {"locationId", shortage.locationId},
          {"eventId", shortage.eventId},
          {"sourceKind", shortage.sourceKind},
          {"sourceId", shortage.sourceId},
          {"sourceItemId", nullable(shortage.sourceItemId)},
          {"quantity", shortage.quantity.toNumber()},
          {"effectiveAt", shortage.effectiveAt},
          {"replayKey", shortage.replayKey}};
}

ReplayShortage shortageOf(const Json& json) {
  ReplayShortage shortage;
  shortage.productId = json.at("productId").get<int64_t>();
  shortage.locationId = json.at("locationId").get<int64_t>();
  shortage.eventId = json.at("eventId").get<int64_t>();
  shortage.sourceKind = json.at("sourceKind").get<std::string>();
  shortage.sourceId = json.at("sourceId").get<int64_t>();
  shortage.sourceItemId = optionalInteger(json.at("sourceItemId"));
  shortage.quantity = quantityMember(json, "quantity");
  shortage.effectiveAt = json.at("effectiveAt").get<std::string>();
  shortage.replayKey = json.at("replayKey").get<std::string>();
  return shortage;
}

}  // namespace

// Must supply each name storedLayer looks up; source_event is renamed to event_kind for it. The
// source item and the two base costs are left nullable because the layer holds them as optionals.
const char* const kStoredLayerColumns =
    "id, product_id, coalesce(location_id, 0) AS location_id, source_kind, "
    "coalesce(source_id, 0) AS source_id, source_item_id, coalesce(source_event, '') AS "
    "event_kind, received_qty, remaining_qty, base_total_cost_minor, remaining_base_cost_minor, "
    "remaining_landed_cost_minor, remaining_allowance_minor, coalesce(base_currency, '') AS "
    "base_currency, effective_at, "
    "coalesce(replay_key, '') AS replay_key";

ReplayLayer storedLayer(const Json& row) {
  ReplayLayer layer;
  layer.id = integerMember(row, "id");
  layer.productId = integerMember(row, "product_id");
  layer.locationId = integerMember(row, "location_id");
  layer.eventKind = textMember(row, "event_kind");
  layer.sourceKind = textMember(row, "source_kind");
  layer.sourceId = integerMember(row, "source_id");
  layer.sourceItemId = optionalInteger(row.at("source_item_id"));
  layer.receivedQty = quantityMember(row, "received_qty");
  layer.remainingQty = quantityMember(row, "remaining_qty");
  layer.baseTotalCost = optionalInteger(row.at("base_total_cost_minor"));
  layer.remainingBaseCost = optionalInteger(row.at("remaining_base_cost_minor"));
  layer.remainingLandedCost = integerMember(row, "remaining_landed_cost_minor");
  layer.carriesLandedCost = layer.remainingLandedCost > 0;
  layer.remainingAllowance = integerMember(row, "remaining_allowance_minor");
  layer.baseCurrency = textMember(row, "base_currency");
  layer.effectiveAt = textMember(row, "effective_at");
  layer.replayKey = textMember(row, "replay_key");
  return layer;
}

size_t replayCheckpointInterval() {
  return interval;
}

// An interval of 1 allows a snapshot before each fact that meets the other conditions, so 0 is
// raised to it.
void setReplayCheckpointInterval(size_t facts) {
  interval = facts == 0 ? 1 : facts;
}

void CheckpointRecorder::beforeFact(const ReplayState& state, const std::vector<StockFact>& facts,
                                    size_t index) {
  const bool boundary =
      index == 0 ? firstFollowsStored_ : facts[index - 1].sortKey < facts[index].sortKey;
  if (sinceLast_++ < interval || !boundary || followsItsIssue(facts[index]) ||
      !state.betweenProductions())
    return;
  sinceLast_ = 1;
  Pending pending;
  pending.key = facts[index].sortKey;
  for (size_t i = 0; i < state.layers.size(); ++i) {
    const ReplayLayer& layer = state.layers[i];
    if (layer.remainingQty.sign() <= 0)
      continue;
    pending.layers.push_back(i);
    pending.remainingQty.push_back(layer.remainingQty.toNumber());
    pending.remainingCost.push_back(layer.remainingBaseCost);
    pending.remainingLanded.push_back(layer.remainingLandedCost);
    pending.carriesLanded.push_back(layer.carriesLandedCost);
    pending.remainingAllowance.push_back(layer.remainingAllowance);
  }
  for (const ReplayShortage& shortage : state.shortages) {
    if (shortage.quantity.sign() > 0)
      pending.shortages.push_back(shortage);
  }
  pending_.push_back(std::move(pending));
}

// layerIds must give the row id for each position in the replay's layer list, so the layers have
// to be stored before this is called.
void CheckpointRecorder::write(TransactionContext& tx, const std::set<int64_t>& group,
                               const std::vector<int64_t>& layerIds) {
  const Json products(std::vector<int64_t>(group.begin(), group.end()));
  for (const Pending& pending : pending_) {
    Json layers = Json::array();
    // restoreCheckpoint reads these members by position, so their order is fixed and a new one can
    // only go at the end.
    for (size_t i = 0; i < pending.layers.size(); ++i)
      layers.push_back({layerIds[pending.layers[i]], pending.remainingQty[i],
                        nullable(pending.remainingCost[i]), pending.remainingLanded[i],
                        pending.carriesLanded[i], pending.remainingAllowance[i]});
    Json shortages = Json::array();
    for (const ReplayShortage& shortage : pending.shortages)
      shortages.push_back(shortageJson(shortage));
    // Serialised once for the whole group, so the copies are identical text; latestCheckpoint
    // depends on that when it counts distinct states.
    const std::string state =
        Json({{"layers", layers}, {"shortages", shortages}, {"products", products}}).dump();
    for (int64_t productId : group)
      tx.runAsync(
          "INSERT OR REPLACE INTO inventory_replay_checkpoints (product_id, checkpoint_key, "
          "state_json) VALUES (?, ?, ?)",
          {productId, pending.key, state});
  }
  // A second call must not store the same snapshots again.
  pending_.clear();
}

// The comparison is >= because the fact at a checkpoint's key is not part of its state. Without a
// checkpoint the key falls back to '' and the count starts at the first fact. The new ids are
// spliced in as a comma-separated list.
size_t factsSinceCheckpoint(TransactionContext& tx, const std::set<int64_t>& group,
                            const std::string& newEventIds) {
  std::string list;
  for (int64_t id : group)
    list += (list.empty() ? "" : ",") + std::to_string(id);
  const auto row = tx.getFirstAsync(
      "SELECT count(*) AS facts FROM inventory_events WHERE product_id IN (" + list +
      ") AND archived_at IS NULL AND stock_sort_key >= coalesce((SELECT max(checkpoint_key) FROM "
      "inventory_replay_checkpoints WHERE product_id IN (" +
      list + ")), '') AND id NOT IN (" + newEventIds + ")");
  return static_cast<size_t>(integerMember(*row, "facts"));
}

std::optional<StoredCheckpoint> latestCheckpoint(TransactionContext& tx,
                                                 const std::set<int64_t>& group,
                                                 const std::optional<std::string>& atMost) {
  if (group.empty())
    return std::nullopt;
  // The set is in ascending order, as it was in write, so equal groups give equal arrays.
  const Json products(std::vector<int64_t>(group.begin(), group.end()));
  std::string list;
  for (int64_t id : group)
    list += (list.empty() ? "" : ",") + std::to_string(id);
  // The newest key every member holds; it serves when all copies are one state naming this very
  // group, else the search goes on below it.
  std::optional<std::string> below;
  while (true) {
    // A null first parameter lifts the upper limit, since coalesce then compares the key with
    // itself. The third is bound only when the query text contains ?3.
    SqlParams params = {atMost ? Json(*atMost) : Json(), static_cast<int64_t>(group.size())};
    if (below)
      params.push_back(*below);
    // The count keeps only keys held by the whole group: if product 4 has k1, k2, k3 and product 9
    // has k1, k2, the answer is k2.
    const auto key = tx.getFirstAsync(
        "SELECT checkpoint_key FROM inventory_replay_checkpoints WHERE product_id IN (" + list +
            ") AND checkpoint_key <= coalesce(?1, checkpoint_key)" +
            (below ? " AND checkpoint_key < ?3" : "") +
            " GROUP BY checkpoint_key HAVING count(*) = ?2 ORDER BY checkpoint_key DESC LIMIT 1",
        params);
    if (!key)
      return std::nullopt;
    // Set before the checks, so each rejected key moves the search strictly lower and the loop
    // ends.
    below = textMember(*key, "checkpoint_key");
    const std::vector<Json> states = tx.getAllAsync(
        "SELECT DISTINCT state_json FROM inventory_replay_checkpoints WHERE product_id IN (" +
            list + ") AND checkpoint_key = ?",
        {*below});
    if (states.size() != 1)
      continue;
    const std::string state = textMember(states.front(), "state_json");
    const Json saved = Json::parse(state);
    // Checkpoints taken before groups were kept name no group: they belong to one product.
    const Json named = saved.contains("products") ? saved.at("products")
                                                  : Json(std::vector<int64_t>{*group.begin()});
    // Matching copies are not enough: products 4 and 9 may share a state from a replay that also
    // held 12, and restoring it would bring in 12's layers.
    if (named == products)
      return StoredCheckpoint{*below, state};
  }
}

ReplayState restoreCheckpoint(TransactionContext& tx, const StoredCheckpoint& checkpoint) {
  const Json state = Json::parse(checkpoint.stateJson);
  std::string ids;
  for (const Json& layer : state.at("layers"))
    ids += (ids.empty() ? "" : ",") + std::to_string(layer.at(0).get<int64_t>());
  std::map<int64_t, Json> rows;
  if (!ids.empty()) {
    for (const Json& row :
         tx.getAllAsync(std::string("SELECT ") + kStoredLayerColumns +
                        " FROM inventory_receipt_layers WHERE id IN (" + ids + ")"))
      rows[integerMember(row, "id")] = row;
  }
  ReplayState restored;
  for (const Json& saved : state.at("layers")) {
    ReplayLayer layer = storedLayer(rows.at(saved.at(0).get<int64_t>()));
    layer.remainingQty = Quantity::fromNumber(saved.at(1).get<double>());
    layer.remainingBaseCost = optionalInteger(saved.at(2));
    layer.remainingLandedCost = saved.at(3).get<int64_t>();
    layer.carriesLandedCost = saved.at(4).get<bool>();
    // Checkpoints taken before layers held an allowance have no sixth member.
    layer.remainingAllowance = saved.size() > 5 ? saved.at(5).get<int64_t>() : 0;
    restored.adoptLayer(std::move(layer));
  }
  for (const Json& saved : state.at("shortages"))
    restored.adoptShortage(shortageOf(saved));
  restored.markAllChanged();
  return restored;
}

void dropCheckpoints(TransactionContext& tx, int64_t productId,
                     const std::optional<std::string>& afterKey) {
  // The checkpoint at afterKey itself survives, since its state ends before the facts with that
  // key. Deleting one product's copy also rules the key out for its group, as the member count in
  // latestCheckpoint then falls short.
  if (afterKey)
    tx.runAsync(
        "DELETE FROM inventory_replay_checkpoints WHERE product_id = ? AND checkpoint_key > ?",
        {productId, *afterKey});
  else
    tx.runAsync("DELETE FROM inventory_replay_checkpoints WHERE product_id = ?", {productId});
}

}  // namespace kestrova::app
