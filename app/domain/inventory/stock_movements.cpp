#include "app/domain/inventory/stock_movements.h"

#include <cmath>

#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_order.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

using inventory_rows::idList;
using inventory_rows::nullable;
using inventory_rows::quantityMember;

// Must name each column that factOf reads. The coalesce calls give 0 or an empty text where the
// fact has a plain, not optional, field. The trailing space lets the callers append their WHERE
// directly.
constexpr const char* kFactColumns =
    "SELECT id, product_id, coalesce(location_id, 0) AS location_id, stock_sort_key, event_kind, "
    "source_kind, coalesce(source_id, 0) AS source_id, source_line_id, quantity, "
    "base_total_cost_minor, coalesce(base_currency, '') AS base_currency, effective_on, "
    "created_at, paired_event_id, return_source_id FROM inventory_events ";

StockFact factOf(const Json& row) {
  StockFact fact;
  fact.eventId = integerMember(row, "id");
  fact.productId = integerMember(row, "product_id");
  fact.locationId = integerMember(row, "location_id");
  fact.sortKey = optionalTextMember(row, "stock_sort_key").value_or("");
  fact.eventKind = textMember(row, "event_kind");
  fact.sourceKind = textMember(row, "source_kind");
  fact.sourceId = integerMember(row, "source_id");
  fact.sourceItemId = optionalIntegerMember(row, "source_line_id");
  fact.quantity = quantityMember(row, "quantity");
  fact.baseTotalCost = optionalIntegerMember(row, "base_total_cost_minor");
  fact.baseCurrency = textMember(row, "base_currency");
  fact.effectiveAt =
      optionalTextMember(row, "effective_on").value_or(textMember(row, "created_at").substr(0, 10));
  fact.pairedEventId = optionalIntegerMember(row, "paired_event_id");
  fact.returnSourceId = optionalIntegerMember(row, "return_source_id");
  return fact;
}

// Three sources for the key, in this order: the key of the movement to follow plus "+", the given
// order key, or the row id. A text sorts right before its own extension, so "K+" comes after "K".
// Two movements that follow the same key share one key, and the readers then order them by id.
std::string sortKeyOf(const NewMovement& m, int64_t rowId) {
  if (m.sortKeyAfter)
    return *m.sortKeyAfter + "+";
  StockOrderFacts order;
  order.eventKind = m.eventKind;
  order.quantity = m.quantity;
  // A return that names its invoice must come after that day's sale, whose allocations it
  // restores, so it gets a later priority than other returns.
  order.returnsNamedInvoice = m.eventKind == "sale_return" && m.returnSourceId.has_value();
  order.businessDate = m.effectiveOn;
  order.instant = m.instant;
  order.orderKey = m.orderKey.value_or(rowOrderKey(rowId));
  return stockSortKey(order);
}

}  // namespace

WrittenMovement insertMovement(TransactionContext& tx, const NewMovement& m) {
  // The sign decides between receipt and issue, so zero has no meaning here, and NaN would make
  // the comparisons of the replay come out false.
  if (!std::isfinite(m.quantity) || m.quantity == 0)
    throw InventoryAccountingError("invalid_quantity",
                                   "Inventory event quantity must be a non-zero number");
  // The key is known before the insert unless it is the row id's (manual movements).
  const bool keyedByRow = !m.sortKeyAfter && !m.orderKey;
  // The 0 never reaches the key: in this branch either sortKeyAfter or orderKey is set, and the
  // row id is not used.
  std::string key = keyedByRow ? std::string() : sortKeyOf(m, 0);
  const int64_t id =
      tx.runAsync(
            "INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, "
            "unit_cost_minor, base_total_cost_minor, event_kind, source_kind, source_event, "
            "source_id, source_line_id, paired_event_id, transfer_group_id, return_source_id, "
            "notes, effective_on, base_currency, stock_sort_key) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {m.syncId, m.productId, m.locationId, m.quantity, nullable(m.unitCostMinor),
             nullable(m.baseTotalCostMinor), m.eventKind, m.sourceKind, m.sourceEvent,
             nullable(m.sourceId), nullable(m.sourceLineId), nullable(m.pairedEventId),
             nullable(m.transferGroupId), nullable(m.returnSourceId), nullable(m.notes),
             m.effectiveOn, m.baseCurrency, key})
          .lastInsertRowId;
  // The id exists only after the insert, so the row is first stored with an empty key and
  // completed here, in the same transaction. Row 42 gets the order key "0000000000000042".
  if (keyedByRow) {
    key = sortKeyOf(m, id);
    tx.runAsync("UPDATE inventory_events SET stock_sort_key = ? WHERE id = ?", {key, id});
  }
  return {id, key};
}

std::set<int64_t> archiveSourceMovements(TransactionContext& tx, const std::string& sourceKind,
                                         int64_t sourceId, const std::string& now) {
  // The products are collected before the update, since afterwards the archived_at filter would no
  // longer find the rows. A second call finds nothing live, changes nothing and returns an empty
  // set.
  std::set<int64_t> products;
  for (const Json& row :
       tx.getAllAsync("SELECT DISTINCT product_id FROM inventory_events WHERE source_kind = ? AND "
                      "source_id = ? AND archived_at IS NULL",
                      {sourceKind, sourceId}))
    products.insert(integerMember(row, "product_id"));
  if (!products.empty())
    tx.runAsync(
        "UPDATE inventory_events SET archived_at = ?, updated_at = ? WHERE source_kind = ? AND "
        "source_id = ? AND archived_at IS NULL",
        {now, now, sourceKind, sourceId});
  return products;
}

bool hasLiveMovements(TransactionContext& tx, const std::string& sourceKind, int64_t sourceId) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS found FROM inventory_events WHERE source_kind = ? AND source_id = ? AND "
          "archived_at IS NULL LIMIT 1",
          {sourceKind, sourceId})
      .has_value();
}

std::vector<StockFact> readFacts(TransactionContext& tx, const std::set<int64_t>& productIds) {
  std::vector<StockFact> facts;
  if (productIds.empty())
    return facts;
  // The id breaks ties between equal keys, which keeps the replay order the same on each read.
  for (const Json& row :
       tx.getAllAsync(std::string(kFactColumns) + "WHERE archived_at IS NULL AND product_id IN (" +
                      idList(productIds) + ") ORDER BY stock_sort_key, id"))
    facts.push_back(factOf(row));
  return facts;
}

// The bound is inclusive because a checkpoint stands before the first fact with its key: that fact
// has not been applied yet and must be read again.
std::vector<StockFact> readFactsFrom(TransactionContext& tx, const std::set<int64_t>& productIds,
                                     const std::string& fromKey) {
  std::vector<StockFact> facts;
  for (const Json& row :
       tx.getAllAsync(std::string(kFactColumns) + "WHERE archived_at IS NULL AND product_id IN (" +
                          idList(productIds) +
                          ") AND stock_sort_key >= ? "
                          "ORDER BY stock_sort_key, id",
                      {fromKey}))
    facts.push_back(factOf(row));
  return facts;
}

// Unlike the other readers this one does not filter on archived_at, so archived movements are
// returned as well. Ids without a row are left out silently.
std::vector<StockFact> readFactsById(TransactionContext& tx, const std::set<int64_t>& eventIds) {
  std::vector<StockFact> facts;
  if (eventIds.empty())
    return facts;
  for (const Json& row : tx.getAllAsync(std::string(kFactColumns) + "WHERE id IN (" +
                                        idList(eventIds) + ") ORDER BY stock_sort_key, id"))
    facts.push_back(factOf(row));
  return facts;
}

Quantity stockBalance(TransactionContext& tx, int64_t productId, int64_t locationId) {
  return inventory_rows::sumQuantities(
      tx,
      "SELECT quantity, count(*) AS count FROM inventory_events WHERE product_id = ? "
      "AND location_id = ? AND archived_at IS NULL GROUP BY quantity",
      {productId, locationId});
}

int64_t mainLocationId(TransactionContext& tx) {
  const auto row = tx.getFirstAsync(
      "SELECT id FROM locations WHERE archived_at IS NULL ORDER BY is_main DESC, id LIMIT 1");
  if (!row)
    throw InventoryAccountingError("location_missing", "Location not found");
  return integerMember(*row, "id");
}

bool tracksStock(TransactionContext& tx, int64_t productId) {
  const auto row = tx.getFirstAsync(
      "SELECT track_inventory FROM products WHERE id = ? AND archived_at IS NULL", {productId});
  return row && integerMember(*row, "track_inventory") != 0;
}

// Archived products are found too, so an error about an old movement can still name its product.
std::string productName(TransactionContext& tx, int64_t productId) {
  const auto row = tx.getFirstAsync("SELECT name FROM products WHERE id = ?", {productId});
  if (!row || textMember(*row, "name").empty())
    return "#" + std::to_string(productId);
  return textMember(*row, "name");
}

}  // namespace kestrova::app
