#include "app/domain/inventory/stock_transfers.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_order.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/platform/database/sql_rows.h"
#include "base/canonical_json.h"

namespace kestrova::app {
namespace {

using inventory_rows::businessCurrency;
using inventory_rows::quantityMember;
using inventory_rows::refuse;

// Used both as the resource name in permission checks and as the resource in audit entries, so
// changing it affects both.
const std::string kTransferResource = "inventory-transfers";

// For callers that cannot go on without the row: a missing id is refused here, whereas
// findInventoryTransfer answers it with nullopt.
Json requireTransfer(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync("SELECT * FROM inventory_transfers WHERE id = ?", {id});
  if (!row)
    refuse("transfer_missing", "Transfer not found");
  return *row;
}

// Ordering by id returns lines in the order they were inserted. Posting and cancelling number
// their movements from this order, and the revision string depends on it too.
std::vector<Json> transferLines(TransactionContext& tx, int64_t id) {
  return tx.getAllAsync("SELECT * FROM inventory_transfer_lines WHERE transfer_id = ? ORDER BY id",
                        {id});
}

// Refuses an unknown location and an archived one with different codes, so a caller can tell the
// two cases apart.
Json activeLocation(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync("SELECT * FROM locations WHERE id = ?", {id});
  if (!row)
    refuse("location_missing", "Location not found");
  if (!row->at("archived_at").is_null())
    refuse("location_archived", "Archived locations cannot be used for new stock movements");
  return *row;
}

// Takes the highest number in use plus one. With TR-000041 as the highest, substr from position 4
// gives 000041, the cast gives 41 and the result is TR-000042; with no match coalesce gives 0 and
// the first number is TR-000001. The GLOB leaves out numbers of another shape. Six digits is a
// minimum width, so larger numbers simply grow longer, and the numeric cast still ranks them
// correctly where comparing text would not.
std::string nextNumber(TransactionContext& tx) {
  const auto row = tx.getFirstAsync(
      "SELECT coalesce(max(CAST(substr(transfer_number, 4) AS INTEGER)), 0) AS last FROM "
      "inventory_transfers WHERE transfer_number GLOB 'TR-[0-9]*'");
  char text[32];
  std::snprintf(text, sizeof text, "TR-%06lld",
                static_cast<long long>(integerMember(*row, "last") + 1));
  return text;
}

// Audit and sync are both optional, and each is skipped when its service is null. Both identify
// the transfer by its sync_id rather than the local row id. Callers run this after their own
// writes, so it reports a change already made.
void recordChange(TransactionContext& tx, const DomainServices& services, int64_t id,
                  const std::string& action) {
  const std::string syncId = textMember(requireTransfer(tx, id), "sync_id");
  if (services.audit != nullptr)
    services.audit->record(tx, {kTransferResource, action, syncId, Json::object()});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "inventory_transfer", syncId);
}

// Checks the draft and writes its header fields and lines over the transfer.
void checkLocations(TransactionContext& tx, const TransferInput& input) {
  // Existence and archiving are tested before equality, so the same missing id given twice is
  // reported as missing, not as the same location.
  activeLocation(tx, input.sourceLocationId);
  activeLocation(tx, input.destinationLocationId);
  if (input.sourceLocationId == input.destinationLocationId)
    refuse("same_location", "Transfer source and destination locations must be different");
}

// Replaces the whole draft: header fields are overwritten and the old lines are deleted, so the
// input must carry every line that should remain. It does not look at the status; the caller has
// to make sure the transfer is still a draft.
void writeDraft(TransactionContext& tx, const DomainServices& services, int64_t id,
                const TransferInput& input) {
  checkLocations(tx, input);
  // Read for the name and code, which are copied into the header so that renaming a location later
  // does not alter this transfer.
  const Json source = activeLocation(tx, input.sourceLocationId);
  const Json destination = activeLocation(tx, input.destinationLocationId);
  std::vector<TransferLineInput> lines;
  for (const TransferLineInput& line : input.lines) {
    // Unusable lines are dropped silently instead of refused. Quantities 5, 0, -2 and NaN leave
    // only the 5; if nothing is left, the draft is refused before any row is written here. Later
    // steps rely on stored quantities being positive, as they divide up costs by them and negate
    // them for the outgoing movement.
    if (std::isfinite(line.quantity) && line.quantity > 0)
      lines.push_back(line);
  }
  if (lines.empty())
    refuse("lines_required", "Transfer requires at least one line");
  tx.runAsync(
      "UPDATE inventory_transfers SET source_location_id = ?, source_location_name_snapshot = ?, "
      "source_location_code_snapshot = ?, destination_location_id = ?, "
      "destination_location_name_snapshot = ?, destination_location_code_snapshot = ?, "
      "transfer_date = ?, notes = ?, updated_at = ? WHERE id = ?",
      {input.sourceLocationId, source.at("name"), source.at("code"), input.destinationLocationId,
       destination.at("name"), destination.at("code"), input.transferDate,
       input.notes ? Json(*input.notes) : Json(), nowIso(services), id});
  tx.runAsync("DELETE FROM inventory_transfer_lines WHERE transfer_id = ?", {id});
  for (const TransferLineInput& line : lines) {
    // The left join keeps a product that has no selling unit, with a null unit id and name. The
    // unit name falls back from 'en' to 'ar'. An archived product finds no row and is refused just
    // like a missing one.
    const auto product = tx.getFirstAsync(
        "SELECT product.name AS name, product.sku AS sku, product.selling_unit_id AS unit_id, "
        "coalesce(json_extract(unit.names, '$.en'), json_extract(unit.names, '$.ar')) AS unit_name "
        "FROM products AS product LEFT JOIN units AS unit ON unit.id = "
        "product.selling_unit_id WHERE product.id = ? AND product.archived_at IS NULL",
        {line.productId});
    if (!product)
      refuse("product_missing", "Product not found");
    // The cost columns are left out here; posting fills them in once the layers have been read.
    tx.runAsync(
        "INSERT INTO inventory_transfer_lines (transfer_id, product_id, product_name_snapshot, "
        "product_code_snapshot, unit_id, unit_name_snapshot, quantity) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, line.productId, product->at("name"), product->at("sku"), product->at("unit_id"),
         product->at("unit_name"), line.quantity});
  }
}

// The cost of one line in minor currency units, with one breakdown entry for each layer it drew
// from.
struct LineCost {
  int64_t total = 0;
  Json breakdown = Json::array();
};

// The cost of quantity taken from the source location's layers, oldest first.
LineCost takeLineCost(TransactionContext& tx, int64_t productId, int64_t locationId,
                      double quantity, const std::string& currency) {
  LineCost cost;
  Quantity need = Quantity::fromNumber(quantity);
  for (const Json& layer : tx.getAllAsync(
           "SELECT id, remaining_qty, remaining_base_cost_minor, remaining_landed_cost_minor, "
           "base_cost_status, base_currency FROM inventory_receipt_layers WHERE product_id = ? "
           "AND location_id = ? AND remaining_qty > 0 ORDER BY id",
           {productId, locationId})) {
    if (need.toNumber() <= kStockTolerance)
      break;
    if (textMember(layer, "base_cost_status") != "known" ||
        optionalTextMember(layer, "base_currency").value_or("") != currency)
      refuse("transfer_cost_unresolved",
             "Transfer cost is unresolved; resolve source inventory costs before posting");
    const Quantity remaining = quantityMember(layer, "remaining_qty");
    const Quantity take = std::min(need, remaining);
    const int64_t taken =
        takeInventoryCost(integerMember(layer, "remaining_base_cost_minor"), take, remaining) +
        takeInventoryCost(integerMember(layer, "remaining_landed_cost_minor"), take, remaining);
    cost.total += taken;
    cost.breakdown.push_back({{"layerId", integerMember(layer, "id")},
                              {"quantity", take.toNumber()},
                              {"unitCost", allocateInventoryAmount(taken, 0, 1, take)}});
    need -= take;
  }
  if (need.toNumber() > kStockTolerance)
    throw InsufficientValuedStockError(productId, productName(tx, productId));
  return cost;
}

// Describes one line's movement by direction: posting goes from source to destination, and
// cancelling swaps from and to. The quantity is positive here; writePair applies the sign.
struct PairedMovement {
  int64_t productId = 0;
  double quantity = 0;
  int64_t from = 0;
  int64_t to = 0;
  std::optional<int64_t> totalCost;  // the incoming movement's cost (reversals)
  std::string orderKey;
};

// Writes an out at from and its paired in at to; returns both ids.
std::pair<int64_t, int64_t> writePair(TransactionContext& tx, const DomainServices& services,
                                      const Json& transfer, const PairedMovement& pair,
                                      const std::string& outKind, const std::string& inKind,
                                      const std::string& group, const std::string& date,
                                      const std::optional<std::string>& notes) {
  // The outgoing side carries no cost of its own; only the incoming side receives totalCost.
  NewMovement out;
  out.syncId = createSyncId("iev", *services.clock);
  out.productId = pair.productId;
  out.locationId = pair.from;
  out.quantity = -pair.quantity;
  out.eventKind = outKind;
  out.sourceKind = "inventory_transfer";
  out.sourceId = integerMember(transfer, "id");
  out.baseCurrency = businessCurrency(tx);
  out.effectiveOn = date;
  out.orderKey = pair.orderKey;
  out.transferGroupId = group;
  out.notes = notes;
  const WrittenMovement written = insertMovement(tx, out);
  // Copying the outgoing movement keeps the date, currency, source, order key, group and notes
  // identical on both sides. Whatever must differ is reset below, including the sync id, which
  // would otherwise be shared by two events.
  NewMovement in = out;
  in.syncId = createSyncId("iev", *services.clock);
  in.locationId = pair.to;
  in.quantity = pair.quantity;
  in.eventKind = inKind;
  in.baseTotalCostMinor = pair.totalCost;
  // The outgoing movement has to be inserted first, because the incoming one needs its id for the
  // link and its sort key to be placed after it.
  in.pairedEventId = written.id;
  in.sortKeyAfter = written.sortKey;
  const WrittenMovement incoming = insertMovement(tx, in);
  // The back link needs a second write, since the incoming id did not exist when the outgoing row
  // was inserted.
  tx.runAsync("UPDATE inventory_events SET paired_event_id = ? WHERE id = ?",
              {incoming.id, written.id});
  return {written.id, incoming.id};
}

}  // namespace

// A text fingerprint of the draft: a caller keeps it after reading and passes it to posting, which
// compares it with a fresh one. It covers the header fields and each line's product, unit and
// quantity. Line ids are left out; updated_at is included, so saving unchanged content at a later
// time also gives a different revision.
std::string inventoryTransferRevision(TransactionContext& tx, int64_t id) {
  const Json transfer = requireTransfer(tx, id);
  Json lines = Json::array();
  for (const Json& line : transferLines(tx, id))
    lines.push_back({line.at("product_id"), line.at("unit_id"), line.at("quantity")});
  return canonicalJson(Json{transfer.at("sync_id"), transfer.at("updated_at"),
                            transfer.at("transfer_number"), transfer.at("transfer_date"),
                            transfer.at("notes"), transfer.at("source_location_id"),
                            transfer.at("destination_location_id"), lines});
}

Json createInventoryTransfer(TransactionContext& tx, const DomainServices& services,
                             const TransferInput& input) {
  requirePermission(services, kTransferResource, "create");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    // Run ahead of the insert so that bad locations are refused before a number is taken or a
    // header row exists.
    checkLocations(scoped, input);
    const int64_t id =
        scoped
            .runAsync(
                "INSERT INTO inventory_transfers (sync_id, transfer_number, source_location_id, "
                "destination_location_id, transfer_date) VALUES (?, ?, ?, ?, ?)",
                {createSyncId("itr", *services.clock), nextNumber(scoped), input.sourceLocationId,
                 input.destinationLocationId, input.transferDate})
            .lastInsertRowId;
    // The header row comes first because the lines need its id. This call then fills in the
    // snapshots, notes and lines.
    writeDraft(scoped, services, id, input);
    recordChange(scoped, services, id, "create");
    return *findInventoryTransfer(scoped, id);
  });
}

Json updateInventoryTransferDraft(TransactionContext& tx, const DomainServices& services,
                                  int64_t id, const TransferInput& input) {
  requirePermission(services, kTransferResource, "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    // Tested before writeDraft, which would otherwise delete the lines of a posted transfer
    // together with the costs that cancelling reads.
    if (textMember(requireTransfer(scoped, id), "status") != "draft")
      refuse("not_draft", "Only draft transfers can be edited");
    writeDraft(scoped, services, id, input);
    recordChange(scoped, services, id, "update");
    return *findInventoryTransfer(scoped, id);
  });
}

Json postInventoryTransfer(TransactionContext& tx, const DomainServices& services, int64_t id,
                           const std::optional<std::string>& revision) {
  requirePermission(services, kTransferResource, "submit");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const Json transfer = requireTransfer(scoped, id);
    if (textMember(transfer, "status") != "draft")
      refuse("not_draft", "Only draft transfers can be posted");
    if (revision && *revision != inventoryTransferRevision(scoped, id))
      throw AppError("The draft changed since it was read.", "documents.draftChanged");
    const std::string currency = businessCurrency(scoped);
    const std::string group = createSyncId("itg", *services.clock);
    const int64_t source = integerMember(transfer, "source_location_id");
    const int64_t destination = integerMember(transfer, "destination_location_id");
    const std::string date = textMember(transfer, "transfer_date");
    RevaluationRequest revaluation;
    int64_t position = 0;
    for (const Json& line : transferLines(scoped, id)) {
      const int64_t productId = integerMember(line, "product_id");
      const double quantity = line.at("quantity").get<double>();
      const LineCost cost = takeLineCost(scoped, productId, source, quantity, currency);
      scoped.runAsync(
          "UPDATE inventory_transfer_lines SET unit_cost_snapshot_minor = ?, "
          "total_cost_snapshot_minor = ?, cost_breakdown_json = ? WHERE id = ?",
          {allocateInventoryAmount(cost.total, 0, 1, quantity), cost.total,
           canonicalJson(cost.breakdown), integerMember(line, "id")});
      const auto [out, in] =
          writePair(scoped, services, transfer,
                    {productId, quantity, source, destination, cost.total,
                     documentOrderKey(textMember(transfer, "sync_id"), ++position)},
                    "transfer_out", "transfer_in", group, date, std::nullopt);
      revaluation.newEventIds.insert({out, in});
      revaluation.productIds.insert(productId);
    }
    const std::string now = nowIso(services);
    scoped.runAsync(
        "UPDATE inventory_transfers SET status = 'posted', posted_at = ?, updated_at = ? "
        "WHERE id = ?",
        {now, now, id});
    revaluation.alerts = services.stockAlerts;
    revalueProducts(scoped, revaluation);
    recordChange(scoped, services, id, "submit");
    return *findInventoryTransfer(scoped, id);
  });
}

Json cancelInventoryTransfer(TransactionContext& tx, const DomainServices& services, int64_t id) {
  requirePermission(services, kTransferResource, "cancel");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const Json transfer = requireTransfer(scoped, id);
    if (textMember(transfer, "status") != "posted")
      refuse("not_posted", "Only posted transfers can be cancelled");
    const int64_t source = integerMember(transfer, "source_location_id");
    const int64_t destination = integerMember(transfer, "destination_location_id");
    const std::vector<Json> lines = transferLines(scoped, id);
    std::map<int64_t, Quantity> transferred;
    for (const Json& line : lines)
      transferred[integerMember(line, "product_id")] += quantityMember(line, "quantity");
    for (const auto& [productId, quantity] : transferred) {
      if ((stockBalance(scoped, productId, destination) - quantity).toNumber() < -kStockTolerance)
        refuse("destination_consumed",
               "Transfer cannot be cancelled because destination stock has already been "
               "consumed");
    }
    const std::string now = nowIso(services);
    const std::string group = createSyncId("itrv", *services.clock);
    const std::string note = "Cancel " + textMember(transfer, "transfer_number");
    RevaluationRequest revaluation;
    int64_t position = 0;
    for (const Json& line : lines) {
      const int64_t productId = integerMember(line, "product_id");
      const auto [out, in] =
          writePair(scoped, services, transfer,
                    {productId, line.at("quantity").get<double>(), destination, source,
                     line.at("total_cost_snapshot_minor").is_null()
                         ? std::nullopt
                         : std::optional<int64_t>(integerMember(line, "total_cost_snapshot_minor")),
                     documentOrderKey(textMember(transfer, "sync_id") + ":cancel", ++position)},
                    "transfer_reversal", "transfer_reversal", group, now.substr(0, 10), note);
      revaluation.newEventIds.insert({out, in});
      revaluation.productIds.insert(productId);
    }
    scoped.runAsync(
        "UPDATE inventory_transfers SET status = 'cancelled', cancelled_at = ?, updated_at = ? "
        "WHERE id = ?",
        {now, now, id});
    revaluation.alerts = services.stockAlerts;
    revalueProducts(scoped, revaluation);
    recordChange(scoped, services, id, "cancel");
    return *findInventoryTransfer(scoped, id);
  });
}

// Returns the header with its lines nested under "lines", the shape that create, update, post and
// cancel also return. An unknown id gives nullopt instead of an error.
std::optional<Json> findInventoryTransfer(TransactionContext& tx, int64_t id) {
  auto row = tx.getFirstAsync("SELECT * FROM inventory_transfers WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  Json transfer = *row;
  Json lines = Json::array();
  for (Json line : transferLines(tx, id)) {
    // Lines without a stored breakdown get no cost_breakdown member, so readers must allow for its
    // absence. Where there is one, the parsed form is added beside the original text.
    if (line.at("cost_breakdown_json").is_string())
      line["cost_breakdown"] = Json::parse(textMember(line, "cost_breakdown_json"));
    lines.push_back(std::move(line));
  }
  transfer["lines"] = std::move(lines);
  return transfer;
}

// Headers only, without lines. Cancelled transfers stay in the list and only archived ones are
// left out; the id settles the order among transfers of the same date, newest first.
Json listInventoryTransfers(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT id, sync_id, transfer_number, status, transfer_date, source_location_id, "
           "destination_location_id FROM inventory_transfers WHERE archived_at IS NULL "
           "ORDER BY transfer_date DESC, id DESC"))
    rows.push_back(row);
  return rows;
}

}  // namespace kestrova::app
