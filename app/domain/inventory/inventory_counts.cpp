#include "app/domain/inventory/inventory_counts.h"

#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_count_digest.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/closed_period_guard.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"
#include "base/sha256.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

using inventory_rows::businessCurrency;
using inventory_rows::nullable;
using inventory_rows::refuse;

constexpr const char* kResource = "inventory-counts";

const char* const kCountExists =
    "A count already exists at this cutoff. Open it from Inventory counts to continue or correct "
    "it.";
const char* const kNotDraft =
    "This document is no longer a draft. Reopen its saved form to inspect its current state.";
const char* const kInvalidQuantity = "Enter valid zero or positive quantities.";
const char* const kGainCostRequired =
    "Enter an explicit business-currency unit cost for every stock gain.";
const char* const kReferenceUnavailable =
    "A required record is unavailable or archived. Refresh and review the related records.";
const char* const kBasisChanged =
    "Stock changed after these entries were prepared. Your edits are retained. Discard them, "
    "refresh the count, physically verify the quantities and enter them again before posting.";
const char* const kIncomplete =
    "The count is incomplete. Enter and save every required product and location quantity, "
    "including zero and unchanged stock.";
const char* const kReasonRequired = "Enter a reason explaining this correction.";

struct CountRow {
  int64_t id = 0;
  std::string syncId;
  std::string effectiveOn;
  std::string state;
  std::optional<std::string> supersedesSyncId;
};

CountRow readCount(TransactionContext& tx, const std::string& syncId) {
  const auto row = tx.getFirstAsync(
      "SELECT id, sync_id, effective_on, state, supersedes_sync_id FROM inventory_counts WHERE "
      "sync_id = ?",
      {syncId});
  if (!row)
    refuse("reference_unavailable", kReferenceUnavailable);
  return {integerMember(*row, "id"), textMember(*row, "sync_id"), textMember(*row, "effective_on"),
          textMember(*row, "state"), optionalTextMember(*row, "supersedes_sync_id")};
}

std::optional<int64_t> countIdOf(TransactionContext& tx, const std::optional<std::string>& syncId) {
  if (!syncId)
    return std::nullopt;
  const auto row = tx.getFirstAsync("SELECT id FROM inventory_counts WHERE sync_id = ?", {*syncId});
  return row ? std::optional<int64_t>(integerMember(*row, "id")) : std::nullopt;
}

// The stock of the product at the location at the end of the cut-off day, leaving out the
// movements of the given counts (the count itself and the one it corrects).
double stockAtCutoff(TransactionContext& tx, int64_t productId, int64_t locationId,
                     const std::string& cutoff, int64_t countId, int64_t correctedId) {
  const auto row = tx.getFirstAsync(
      "SELECT coalesce(sum(quantity), 0) AS quantity FROM inventory_events WHERE product_id = ? "
      "AND location_id = ? AND archived_at IS NULL AND coalesce(effective_on, "
      "substr(created_at, 1, 10)) <= ? AND NOT (source_kind = 'adjustment' AND sync_id LIKE "
      "'count-event:%' AND source_id IN (?, ?))",
      {productId, locationId, cutoff, countId, correctedId});
  return row->at("quantity").get<double>();
}

// Every (product, location) that a count at the cut-off must hold, with the ids and sync ids.
struct RequiredPair {
  int64_t productId = 0;
  int64_t locationId = 0;
  std::string productSyncId;
  std::string locationSyncId;
  std::string productName;
  std::string locationName;
};

std::vector<RequiredPair> requiredPairs(TransactionContext& tx, const std::string& cutoff) {
  std::vector<RequiredPair> pairs;
  for (const Json& row : tx.getAllAsync(
           "SELECT DISTINCT product.id AS product_id, location.id AS location_id, "
           "product.sync_id AS product_sync_id, location.sync_id AS location_sync_id, "
           "product.name AS product_name, location.name AS location_name FROM inventory_events "
           "AS event JOIN products AS product ON product.id = event.product_id JOIN locations AS "
           "location ON location.id = event.location_id WHERE event.archived_at IS NULL AND "
           "product.archived_at IS NULL AND product.track_inventory != 0 AND "
           "coalesce(event.effective_on, substr(event.created_at, 1, 10)) <= ? ORDER BY "
           "product.sync_id, location.sync_id",
           {cutoff}))
    pairs.push_back({integerMember(row, "product_id"), integerMember(row, "location_id"),
                     textMember(row, "product_sync_id"), textMember(row, "location_sync_id"),
                     textMember(row, "product_name"), textMember(row, "location_name")});
  return pairs;
}

void requireCutoffOpen(TransactionContext& tx, const std::string& effectiveOn,
                       const std::string& revision) {
  try {
    assertBusinessDate(effectiveOn);
  } catch (const std::exception&) {
    refuse("invalid_date", "Enter a valid count date.");
  }
  assertAccountingWriteAllowed(tx, {"inventory", {effectiveOn}, revision});
}

bool validQuantity(double quantity) {
  return std::isfinite(quantity) && quantity >= 0;
}

struct LineReference {
  std::string productSyncId;
  std::string locationSyncId;
};

LineReference lineReference(TransactionContext& tx, const CountLineInput& line) {
  const auto product = tx.getFirstAsync(
      "SELECT sync_id FROM products WHERE id = ? AND archived_at IS NULL AND track_inventory != 0",
      {line.productId});
  const auto location = tx.getFirstAsync(
      "SELECT sync_id FROM locations WHERE id = ? AND archived_at IS NULL", {line.locationId});
  if (!product || !location)
    refuse("reference_unavailable", kReferenceUnavailable);
  return {textMember(*product, "sync_id"), textMember(*location, "sync_id")};
}

bool isGain(double counted, double expected) {
  return subtractQuantity(counted, expected) > kStockTolerance;
}

void checkLine(const CountLineInput& line) {
  if (!validQuantity(line.countedQty) || !validQuantity(line.expectedQty))
    refuse("invalid_quantity", kInvalidQuantity);
  if (isGain(line.countedQty, line.expectedQty) &&
      (!line.gainUnitCostMinor || *line.gainUnitCostMinor < 0))
    refuse("gain_cost_required", kGainCostRequired);
  if (line.gainUnitCostMinor && *line.gainUnitCostMinor < 0)
    refuse("gain_cost_required", kGainCostRequired);
}

void requireBasis(double expected, double stock) {
  if (std::fabs(subtractQuantity(expected, stock)) > kStockTolerance)
    refuse("count_basis_changed", kBasisChanged);
}

struct StoredLine {
  int64_t productId = 0;
  int64_t locationId = 0;
  CountDigestLine digest;
};

std::vector<StoredLine> storedLines(TransactionContext& tx, int64_t countId) {
  std::vector<StoredLine> lines;
  for (const Json& row : tx.getAllAsync(
           "SELECT line.product_sync_id, line.location_sync_id, line.counted_qty, "
           "line.expected_qty, line.gain_unit_cost_minor, product.id AS product_id, location.id "
           "AS location_id FROM inventory_count_lines AS line LEFT JOIN products AS product ON "
           "product.sync_id = line.product_sync_id AND product.archived_at IS NULL LEFT JOIN "
           "locations AS location ON location.sync_id = line.location_sync_id AND "
           "location.archived_at IS NULL WHERE line.count_id = ? ORDER BY line.product_sync_id, "
           "line.location_sync_id",
           {countId})) {
    if (row.at("product_id").is_null() || row.at("location_id").is_null())
      refuse("reference_unavailable", kReferenceUnavailable);
    if (row.at("expected_qty").is_null())
      refuse("incomplete_count", kIncomplete);
    StoredLine line;
    line.productId = integerMember(row, "product_id");
    line.locationId = integerMember(row, "location_id");
    line.digest.productSyncId = textMember(row, "product_sync_id");
    line.digest.locationSyncId = textMember(row, "location_sync_id");
    line.digest.countedQty = row.at("counted_qty").get<double>();
    line.digest.expectedQty = row.at("expected_qty").get<double>();
    line.digest.gainUnitCostMinor = optionalIntegerMember(row, "gain_unit_cost_minor");
    lines.push_back(std::move(line));
  }
  return lines;
}

// quantity × unit cost in storage units, half away from zero, exact on the decimal quantity.
int64_t gainCost(double quantity, int64_t unitCostMinor) {
  const Ratio units = multiplyRatios(decimalRatio(quantity), Ratio{unitCostMinor, 1});
  return roundRatio(units, Rounding::HalfAwayFromZero).get_si();
}

// Stores the lines as pages of kCountPageLines; answers the page digest and the page count.
std::pair<std::string, int64_t> writePages(TransactionContext& tx, const DomainServices& services,
                                           const CountRow& count,
                                           const std::vector<StoredLine>& lines) {
  std::vector<std::string> digests;
  for (size_t start = 0; start < lines.size(); start += kCountPageLines) {
    std::vector<CountDigestLine> page;
    for (size_t i = start; i < std::min(lines.size(), start + kCountPageLines); ++i)
      page.push_back(lines[i].digest);
    const size_t index = digests.size();
    const std::string text = countPageText(count.syncId, index, page);
    const std::string digest = sha256Hex(text);
    const std::string syncId = count.syncId + ":page:" + std::to_string(index);
    tx.runAsync(
        "INSERT INTO inventory_count_pages (sync_id, count_sync_id, page_index, content_digest, "
        "content_json) VALUES (?, ?, ?, ?, ?)",
        {syncId, count.syncId, static_cast<int64_t>(index), digest, text});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(tx, "inventory_count_pages", syncId);
    digests.push_back(digest);
  }
  return {countPagesDigest(digests), static_cast<int64_t>(digests.size())};
}

// The known cost of each line's movement after the re-valuation: the gain's own cost, or what
// the loss took from the layers; unknown when any of it has no known cost.
void recordLineCosts(TransactionContext& tx, int64_t countId,
                     const std::map<std::pair<int64_t, int64_t>, int64_t>& eventOfLine) {
  for (const auto& [pair, eventId] : eventOfLine) {
    const auto event = *tx.getFirstAsync(
        "SELECT quantity, base_total_cost_minor FROM inventory_events WHERE id = ?", {eventId});
    std::optional<int64_t> cost;
    if (event.at("quantity").get<double>() > 0) {
      cost = optionalIntegerMember(event, "base_total_cost_minor");
    } else {
      const auto taken = *tx.getFirstAsync(
          "SELECT coalesce(sum(base_total_cost_minor), 0) AS cost, count(*) FILTER (WHERE "
          "base_cost_status != 'known' OR base_total_cost_minor IS NULL) AS unknown, "
          "(SELECT count(*) FROM inventory_unresolved_issues WHERE source_kind = 'adjustment' "
          "AND source_id = ?1 AND product_id = ?2 AND location_id = ?3) AS unresolved FROM "
          "inventory_issue_allocations WHERE source_kind = 'adjustment' AND source_id = ?1 AND "
          "product_id = ?2 AND location_id = ?3",
          {countId, pair.first, pair.second});
      if (integerMember(taken, "unknown") == 0 && integerMember(taken, "unresolved") == 0)
        cost = integerMember(taken, "cost");
    }
    tx.runAsync(
        "UPDATE inventory_count_lines SET cost_status = ?, base_cost_minor = ? WHERE count_id = "
        "? AND product_sync_id = (SELECT sync_id FROM products WHERE id = ?) AND "
        "location_sync_id = (SELECT sync_id FROM locations WHERE id = ?)",
        {cost ? "known" : "unknown", nullable(cost), countId, pair.first, pair.second});
  }
}

Json countJson(TransactionContext& tx, int64_t countId) {
  return *tx.getFirstAsync(
      "SELECT id, sync_id, effective_on, state, source_revision, line_count, page_count, "
      "page_digest, supersedes_sync_id, correction_reason, correction_actor_sync_id, created_at, "
      "posted_at, (SELECT count(*) FROM inventory_count_lines WHERE count_id = "
      "inventory_counts.id) AS saved_lines FROM inventory_counts WHERE id = ?",
      {countId});
}

}  // namespace

Json createInventoryCountDraft(TransactionContext& tx, const DomainServices& services,
                               const std::string& effectiveOn,
                               const std::optional<CountCorrection>& correction) {
  requirePermission(services, kResource, "create");
  if (correction)
    requirePermission(services, kResource, "delete");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    requireCutoffOpen(scoped, effectiveOn, "inventory_count:" + effectiveOn);
    if (correction) {
      if (std::string(trimAscii(correction->reason)).empty() ||
          std::string(trimAscii(correction->actorSyncId)).empty())
        refuse("reason_required", kReasonRequired);
      const CountRow corrected = readCount(scoped, correction->supersedesSyncId);
      if (corrected.state != "posted" || corrected.effectiveOn != effectiveOn)
        refuse("count_exists", kCountExists);
    }
    // One live count per cut-off: another draft, or a posted one that this does not correct.
    const auto existing = scoped.getFirstAsync(
        "SELECT sync_id, state FROM inventory_counts WHERE effective_on = ? AND state IN "
        "('draft', 'posted') AND (? IS NULL OR state = 'draft' OR sync_id != ?)",
        {effectiveOn, correction ? Json(correction->supersedesSyncId) : Json(),
         correction ? Json(correction->supersedesSyncId) : Json()});
    if (existing)
      refuse("count_exists", kCountExists);
    const std::string syncId = createSyncId("inventory-count", *services.clock);
    scoped.runAsync(
        "INSERT INTO inventory_counts (sync_id, effective_on, state, supersedes_sync_id, "
        "correction_reason, correction_actor_sync_id, created_at) VALUES (?, ?, 'draft', ?, ?, "
        "?, ?)",
        {syncId, effectiveOn, correction ? Json(correction->supersedesSyncId) : Json(),
         correction ? Json(std::string(trimAscii(correction->reason))) : Json(),
         correction ? Json(std::string(trimAscii(correction->actorSyncId))) : Json(),
         nowIso(services)});
    const int64_t id = readCount(scoped, syncId).id;
    if (services.audit != nullptr)
      services.audit->record(scoped, {kResource, "create", syncId, Json::object()});
    return countJson(scoped, id);
  });
}

Json saveInventoryCountDraftLines(TransactionContext& tx, const DomainServices& services,
                                  const std::string& syncId,
                                  const std::vector<CountLineInput>& lines) {
  requirePermission(services, kResource, "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const CountRow count = readCount(scoped, syncId);
    if (count.state != "draft")
      refuse("not_draft", kNotDraft);
    const int64_t correctedId = countIdOf(scoped, count.supersedesSyncId).value_or(0);
    std::set<std::pair<int64_t, int64_t>> seen;
    for (size_t start = 0; start < lines.size(); start += kCountPageLines) {
      std::string sql =
          "INSERT INTO inventory_count_lines (count_id, product_sync_id, location_sync_id, "
          "counted_qty, expected_qty, gain_unit_cost_minor, cost_status, base_cost_minor, "
          "source_revision) VALUES ";
      SqlParams params;
      const size_t end = std::min(lines.size(), start + kCountPageLines);
      for (size_t i = start; i < end; ++i) {
        const CountLineInput& line = lines[i];
        checkLine(line);
        if (!seen.insert({line.productId, line.locationId}).second)
          refuse("invalid_quantity", kInvalidQuantity);
        const LineReference reference = lineReference(scoped, line);
        requireBasis(line.expectedQty, stockAtCutoff(scoped, line.productId, line.locationId,
                                                     count.effectiveOn, count.id, correctedId));
        sql += std::string(i == start ? "" : ", ") + "(?, ?, ?, ?, ?, ?, NULL, NULL, NULL)";
        params.insert(params.end(),
                      {count.id, reference.productSyncId, reference.locationSyncId, line.countedQty,
                       line.expectedQty, nullable(line.gainUnitCostMinor)});
      }
      sql +=
          " ON CONFLICT (count_id, product_sync_id, location_sync_id) DO UPDATE SET counted_qty = "
          "excluded.counted_qty, expected_qty = excluded.expected_qty, gain_unit_cost_minor = "
          "excluded.gain_unit_cost_minor";
      scoped.runAsync(sql, params);
    }
    return countJson(scoped, count.id);
  });
}

namespace {

// The stored lines of a count by product and location id: {counted, expected, gain unit cost}.
using StoredCountLines =
    std::map<std::pair<int64_t, int64_t>, std::tuple<double, double, std::optional<int64_t>>>;

StoredCountLines storedCountLines(TransactionContext& tx, int64_t countId) {
  StoredCountLines stored;
  for (const Json& row : tx.getAllAsync(
           "SELECT product.id AS product_id, location.id AS location_id, line.counted_qty, "
           "line.expected_qty, line.gain_unit_cost_minor FROM inventory_count_lines AS line JOIN "
           "products AS product ON product.sync_id = line.product_sync_id JOIN locations AS "
           "location ON location.sync_id = line.location_sync_id WHERE line.count_id = ?",
           {countId}))
    stored[{integerMember(row, "product_id"), integerMember(row, "location_id")}] = {
        row.at("counted_qty").get<double>(), row.at("expected_qty").get<double>(),
        optionalIntegerMember(row, "gain_unit_cost_minor")};
  return stored;
}

// Whether the lines a caller last read are exactly the stored ones.
bool sameCountLines(const StoredCountLines& stored, const std::vector<CountLineInput>& seen) {
  if (stored.size() != seen.size())
    return false;
  for (const CountLineInput& line : seen) {
    const auto found = stored.find({line.productId, line.locationId});
    if (found == stored.end())
      return false;
    const auto& [counted, expected, gainCost] = found->second;
    if (std::fabs(counted - line.countedQty) > kStockTolerance ||
        std::fabs(expected - line.expectedQty) > kStockTolerance ||
        gainCost != line.gainUnitCostMinor)
      return false;
  }
  return true;
}

}  // namespace

Json replaceInventoryCountDraftLines(TransactionContext& tx, const DomainServices& services,
                                     const std::string& syncId,
                                     const std::vector<CountLineInput>& lines,
                                     const std::vector<CountLineInput>& lastSaved) {
  requirePermission(services, kResource, "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const CountRow count = readCount(scoped, syncId);
    if (count.state != "draft")
      refuse("not_draft", kNotDraft);
    if (!sameCountLines(storedCountLines(scoped, count.id), lastSaved))
      refuse("count_basis_changed", kBasisChanged);
    scoped.runAsync("DELETE FROM inventory_count_lines WHERE count_id = ?", {count.id});
    return saveInventoryCountDraftLines(scoped, services, syncId, lines);
  });
}

Json readInventoryCountLineDefaults(TransactionContext& tx, const std::string& effectiveOn,
                                    const std::optional<std::string>& correctedSyncId) {
  try {
    assertBusinessDate(effectiveOn);
  } catch (const std::exception&) {
    refuse("invalid_date", "Enter a valid count date.");
  }
  const int64_t correctedId = countIdOf(tx, correctedSyncId).value_or(0);
  Json rows = Json::array();
  for (const RequiredPair& pair : requiredPairs(tx, effectiveOn)) {
    Json row = Json::object();
    row["productId"] = pair.productId;
    row["productSyncId"] = pair.productSyncId;
    row["productName"] = pair.productName;
    row["locationId"] = pair.locationId;
    row["locationSyncId"] = pair.locationSyncId;
    row["locationName"] = pair.locationName;
    row["expectedQty"] =
        stockAtCutoff(tx, pair.productId, pair.locationId, effectiveOn, 0, correctedId);
    rows.push_back(std::move(row));
  }
  return rows;
}

Json postInventoryCount(TransactionContext& tx, const DomainServices& services,
                        const std::string& syncId) {
  requirePermission(services, kResource, "submit");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const CountRow count = readCount(scoped, syncId);
    if (count.state != "draft")
      refuse("not_draft", kNotDraft);
    requireCutoffOpen(scoped, count.effectiveOn, "inventory_count:" + count.syncId);
    const std::optional<int64_t> correctedId = countIdOf(scoped, count.supersedesSyncId);
    if (count.supersedesSyncId && readCount(scoped, *count.supersedesSyncId).state != "posted")
      refuse("count_exists", kCountExists);

    const std::vector<StoredLine> lines = storedLines(scoped, count.id);
    if (lines.empty())
      refuse("incomplete_count", kIncomplete);
    std::set<std::pair<int64_t, int64_t>> present;
    for (const StoredLine& line : lines)
      present.insert({line.productId, line.locationId});
    for (const RequiredPair& pair : requiredPairs(scoped, count.effectiveOn))
      if (present.count({pair.productId, pair.locationId}) == 0)
        refuse("incomplete_count", "Inventory count is incomplete");

    for (const StoredLine& line : lines)
      requireBasis(line.digest.expectedQty,
                   stockAtCutoff(scoped, line.productId, line.locationId, count.effectiveOn,
                                 count.id, correctedId.value_or(0)));

    const std::string now = nowIso(services);
    RevaluationRequest revaluation;
    if (correctedId) {
      revaluation.productIds = archiveSourceMovements(scoped, "adjustment", *correctedId, now);
      revaluation.withdrewMovements = !revaluation.productIds.empty();
      scoped.runAsync(
          "UPDATE inventory_counts SET state = 'superseded' WHERE id = ? AND state = 'posted'",
          {*correctedId});
    }

    const auto [pageDigest, pageCount] = writePages(scoped, services, count, lines);
    const std::string currency = businessCurrency(scoped);
    std::map<std::pair<int64_t, int64_t>, int64_t> eventOfLine;
    for (const StoredLine& line : lines) {
      const double difference = subtractQuantity(line.digest.countedQty, line.digest.expectedQty);
      if (std::fabs(difference) <= kStockTolerance)
        continue;
      NewMovement m;
      m.syncId = "count-event:" + count.syncId + ":" + line.digest.productSyncId + ":" +
                 line.digest.locationSyncId;
      m.productId = line.productId;
      m.locationId = line.locationId;
      m.quantity = difference;
      m.eventKind = "adjustment";
      m.sourceKind = "adjustment";
      m.sourceId = count.id;
      m.baseCurrency = currency;
      m.effectiveOn = count.effectiveOn;
      m.notes = "Inventory count " + count.syncId;
      if (difference > 0) {
        m.unitCostMinor = *line.digest.gainUnitCostMinor;
        m.baseTotalCostMinor = gainCost(difference, *line.digest.gainUnitCostMinor);
      }
      const WrittenMovement written = insertMovement(scoped, m);
      eventOfLine[{line.productId, line.locationId}] = written.id;
      revaluation.productIds.insert(line.productId);
      revaluation.newEventIds.insert(written.id);
      if (services.sync != nullptr)
        services.sync->enqueueUpsert(scoped, "inventory_event", m.syncId);
    }
    if (!revaluation.productIds.empty()) {
      revaluation.mode = ValuationMode::Preserve;
      revalueProducts(scoped, revaluation);
    }
    recordLineCosts(scoped, count.id, eventOfLine);

    std::vector<CountDigestLine> digestLines;
    for (const StoredLine& line : lines)
      digestLines.push_back(line.digest);
    const std::string revision =
        countSourceRevision(count.syncId, count.effectiveOn, count.supersedesSyncId, digestLines);
    scoped.runAsync("UPDATE inventory_count_lines SET source_revision = ? WHERE count_id = ?",
                    {revision, count.id});
    scoped.runAsync(
        "UPDATE inventory_counts SET state = 'posted', source_revision = ?, line_count = ?, "
        "page_count = ?, page_digest = ?, posted_at = ? WHERE id = ?",
        {revision, static_cast<int64_t>(lines.size()), pageCount, pageDigest, now, count.id});
    if (services.audit != nullptr)
      services.audit->record(scoped, {kResource, "submit", count.syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "inventory_counts", count.syncId);
    return countJson(scoped, count.id);
  });
}

bool inventoryCountBasisHolds(TransactionContext& tx, const std::string& syncId) {
  const CountRow count = readCount(tx, syncId);
  std::set<std::pair<int64_t, int64_t>> present;
  for (const StoredLine& line : storedLines(tx, count.id)) {
    present.insert({line.productId, line.locationId});
    const double stock =
        stockAtCutoff(tx, line.productId, line.locationId, count.effectiveOn, count.id, 0);
    if (std::fabs(subtractQuantity(line.digest.expectedQty, stock)) > kStockTolerance)
      return false;
  }
  for (const RequiredPair& pair : requiredPairs(tx, count.effectiveOn))
    if (present.count({pair.productId, pair.locationId}) == 0)
      return false;
  return true;
}

Json findInventoryCount(TransactionContext& tx, const std::string& syncId) {
  const CountRow count = readCount(tx, syncId);
  Json result = countJson(tx, count.id);
  Json lines = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT product_sync_id, location_sync_id, counted_qty, expected_qty, "
           "gain_unit_cost_minor, cost_status, base_cost_minor FROM inventory_count_lines WHERE "
           "count_id = ? ORDER BY product_sync_id, location_sync_id",
           {count.id}))
    lines.push_back(row);
  result["lines"] = std::move(lines);
  Json pages = Json::array();
  for (const Json& row :
       tx.getAllAsync("SELECT sync_id, page_index, content_digest FROM inventory_count_pages WHERE "
                      "count_sync_id = ? ORDER BY page_index",
                      {count.syncId}))
    pages.push_back(row);
  result["pages"] = std::move(pages);
  return result;
}

Json listInventoryCounts(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT id, sync_id, effective_on, state, line_count, page_count, supersedes_sync_id, "
           "posted_at FROM inventory_counts ORDER BY effective_on DESC, id DESC"))
    rows.push_back(row);
  return rows;
}

}  // namespace kestrova::app
