#include "app/domain/inventory/value_adjustments.h"

#include <algorithm>

#include "app/domain/inventory/historical_valuation.h"
#include "app/domain/inventory/inventory_allowance.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_gl.h"
#include "app/domain/inventory/inventory_policy.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/closed_period_guard.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/platform/database/sql_rows.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

using inventory_rows::businessCurrency;
using inventory_rows::refuse;

// One name serves the permission checks, the audit records and the sync queue, so a change here
// moves all three together.
constexpr const char* kValueAdjustmentResource = "inventory-value-adjustments";
// The left join keeps plain write-downs, whose evidence columns come back null; assessed is the
// flag to test for them. Most columns are unqualified, so a column added to the evidence table
// under one of these names would make the query ambiguous. The trailing space lets callers append
// WHERE or ORDER BY.
constexpr const char* kValueAdjustmentColumns =
    "SELECT id, sync_id, product_sync_id, location_sync_id, effective_on, amount_minor, "
    "currency, reason, source_revision, state, reversal_sync_id, created_at, "
    "evidence.adjustment_id IS NOT NULL AS assessed, evidence.expected_selling_minor, "
    "evidence.completion_and_selling_minor, evidence.recovers_sync_id "
    "FROM inventory_value_adjustments LEFT JOIN inventory_nrv_evidence AS evidence ON "
    "evidence.adjustment_id = inventory_value_adjustments.id ";
constexpr const char* kNrvText =
    "Review the net realizable value, original stock costs and any earlier write-down before "
    "posting.";

// Shapes a row read through kValueAdjustmentColumns for callers. nrvEvidence stays null for a
// plain write-down, and source_revision is read but not passed on.
Json rowJson(const Json& row) {
  Json evidence;
  if (integerMember(row, "assessed") != 0)
    evidence = {{"expectedSellingMinor", row.at("expected_selling_minor")},
                {"completionAndSellingMinor", row.at("completion_and_selling_minor")},
                {"recoversSyncId", row.at("recovers_sync_id")}};
  return {{"id", row.at("id")},
          {"syncId", row.at("sync_id")},
          {"productSyncId", row.at("product_sync_id")},
          {"locationSyncId", row.at("location_sync_id")},
          {"effectiveOn", row.at("effective_on")},
          {"amountMinor", row.at("amount_minor")},
          {"currency", row.at("currency")},
          {"reason", row.at("reason")},
          {"state", row.at("state")},
          {"reversalSyncId", row.at("reversal_sync_id")},
          {"nrvEvidence", evidence},
          {"createdAt", row.at("created_at")}};
}

// Matches rows in either state, so the sync id of a reversal is found too; callers must check the
// state themselves.
std::optional<Json> findBySyncId(TransactionContext& tx, const std::string& syncId) {
  return tx.getFirstAsync(std::string(kValueAdjustmentColumns) + "WHERE sync_id = ?", {syncId});
}

// Adjustments refer to products and locations by sync id, while the input carries row ids; this
// translates and treats an archived row as missing. The table name is joined into the SQL text, so
// pass only literals there.
std::string syncIdOf(TransactionContext& tx, const std::string& table, int64_t id,
                     const std::string& missing) {
  const auto row = tx.getFirstAsync(
      "SELECT sync_id FROM " + table + " WHERE id = ? AND archived_at IS NULL", {id});
  if (!row)
    refuse("invalid_adjustment", missing);
  return textMember(*row, "sync_id");
}

// Repeats the source kind, id and event that post() puts on the journal: row 42 gives
// "inventory_value_adjustment:42:value_adjustment". It needs the row id, so it can only be written
// after the insert.
std::string revisionOf(int64_t id) {
  return "inventory_value_adjustment:" + std::to_string(id) + ":value_adjustment";
}

// Posts the adjustment row's journal, Dr debit / Cr credit: a write-down moves value from stock
// (or into the allowance) to the write-down account, a reversal or recovery moves it back.
void post(TransactionContext& tx, int64_t id, const std::string& date, int64_t amount,
          const std::string& currency, const std::string& debit, const std::string& credit,
          bool reversal) {
  PostingSource source;
  source.sourceKind = "inventory_value_adjustment";
  source.sourceId = id;
  source.sourceEvent = "value_adjustment";
  source.effectiveAt = date;
  source.description =
      reversal ? "Inventory value adjustment reversal" : "Inventory value adjustment";
  // Both lines take the same amount and currency, so the entry balances whichever two accounts the
  // caller names. The direction lies in the order of debit and credit; the amount is positive for
  // reversals too.
  replacePosting(tx, source,
                 {inventoryPostingLine(debit, true, currency, amount),
                  inventoryPostingLine(credit, false, currency, amount)});
}

// The plain write-downs in force on the stock (posted, not reversed, no NRV evidence), up to the
// date when one is given.
int64_t writeDownsInForce(TransactionContext& tx, const std::string& productSyncId,
                          const std::string& locationSyncId,
                          const std::optional<std::string>& date) {
  // A null date makes coalesce compare effective_on with itself, so rows of every date count. A
  // reversed write-down drops out entirely, whatever date is asked for, and the reversal row is
  // left out by its own state. With 300 and 200 posted and the 200 reversed, the answer is 300.
  // The sum yields a row even when nothing matches, which is why the result can be dereferenced
  // unchecked.
  return integerMember(
      *tx.getFirstAsync(
          "SELECT coalesce(sum(amount_minor), 0) AS amount FROM inventory_value_adjustments AS "
          "adjustment WHERE product_sync_id = ? AND location_sync_id = ? AND state = 'posted' AND "
          "effective_on <= coalesce(?, effective_on) AND NOT EXISTS (SELECT 1 FROM "
          "inventory_value_adjustments AS reversal WHERE reversal.reversal_sync_id = "
          "adjustment.sync_id) AND NOT EXISTS (SELECT 1 FROM inventory_nrv_evidence WHERE "
          "adjustment_id = adjustment.id)",
          {productSyncId, locationSyncId, date ? Json(*date) : Json()}),
      "amount");
}

// The product's stock at the location at the end of the date, as the replay sees it.
struct StockOnHand {
  std::optional<int64_t> cost;  // nullopt: unknown, short, or in another currency
  int64_t allowance = 0;
};

// Reads the historical costs of the product at the end of the date and keeps the figures for one
// location. The allowance is taken over even when the cost turns out to be unknown.
StockOnHand stockOnHand(TransactionContext& tx, const ValueAdjustmentInput& input,
                        int64_t locationId, const std::string& currency) {
  StockOnHand stock;
  // A location with no entry at all has a known cost of zero, which is different from nullopt, the
  // unknown cost.
  stock.cost = 0;
  for (const HistoricalProductCost& place :
       readHistoricalProductCosts(tx, input.effectiveOn, {input.productId})) {
    if (place.locationId != locationId)
      continue;
    stock.allowance = place.allowanceMinor;
    // A foreign currency makes the cost unusable only while there is a positive quantity; with
    // nothing on hand the currency does not matter.
    stock.cost = place.amountMinor && (place.currency == currency || place.quantity <= 0)
                     ? place.amountMinor
                     : std::nullopt;
  }
  return stock;
}

// Guards a plain write-down. It must run before the new row is inserted, or writeDownsInForce
// would count the new amount against itself.
void requireCostOnHand(TransactionContext& tx, const ValueAdjustmentInput& input,
                       int64_t locationId, const std::string& productSyncId,
                       const std::string& locationSyncId, const std::string& currency) {
  const StockOnHand stock = stockOnHand(tx, input, locationId, currency);
  // An allowance held at the date, or an assessment after it, would stand beside this write-down.
  if (stock.allowance != 0 ||
      tx.getFirstAsync(
          "SELECT 1 AS found FROM inventory_value_adjustments AS adjustment JOIN "
          "inventory_nrv_evidence AS evidence ON evidence.adjustment_id = adjustment.id WHERE "
          "adjustment.product_sync_id = ? AND adjustment.location_sync_id = ? AND "
          "adjustment.effective_on > ? LIMIT 1",
          {productSyncId, locationSyncId, input.effectiveOn}))
    refuse("nrv_evidence", kNrvText);
  // An unknown cost counts as zero, so any positive amount is refused. With a cost of 10000 and
  // 3000 already written down by that date, 7000 passes and 7001 does not.
  if (input.amountMinor >
      stock.cost.value_or(0) -
          writeDownsInForce(tx, productSyncId, locationSyncId, input.effectiveOn))
    refuse("invalid_adjustment", "Inventory write-down exceeds the cost of the stock on hand");
}

// The refusals of an assessment, and the reconciliation of its amount to the stock on hand.
void requireReconciledAssessment(TransactionContext& tx, const ValueAdjustmentInput& input,
                                 int64_t locationId, const std::string& productSyncId,
                                 const std::string& locationSyncId, const std::string& currency) {
  // No date is passed, so a plain write-down dated after the assessment blocks it as well. Stored
  // amounts are positive, so a sum of zero means there is none in force.
  if (writeDownsInForce(tx, productSyncId, locationSyncId, std::nullopt) != 0)
    refuse("nrv_evidence", kNrvText);
  // The row named must itself be a write-down, not another recovery, hence the null test on
  // recovers_sync_id. It must also concern the same product, location and currency and not be
  // dated after the recovery.
  if (input.recoversSyncId &&
      !tx.getFirstAsync(
          "SELECT 1 AS found FROM inventory_value_adjustments AS adjustment JOIN "
          "inventory_nrv_evidence AS evidence ON evidence.adjustment_id = adjustment.id WHERE "
          "adjustment.sync_id = ? AND evidence.recovers_sync_id IS NULL AND "
          "adjustment.product_sync_id = ? AND adjustment.location_sync_id = ? AND "
          "adjustment.currency = ? AND adjustment.effective_on <= ?",
          {*input.recoversSyncId, productSyncId, locationSyncId, currency, input.effectiveOn}))
    refuse("nrv_evidence", kNrvText);
  const StockOnHand stock = stockOnHand(tx, input, locationId, currency);
  const NrvEvidence& evidence = *input.nrvEvidence;
  // Selling costs above the selling price give zero rather than a negative value, so the allowance
  // required can never exceed the cost.
  const int64_t realisable =
      std::max<int64_t>(0, evidence.expectedSellingMinor - evidence.completionAndSellingMinor);
  // The allowance the stock should carry after this posting. A cost of 1000 with expected sales of
  // 900 and selling costs of 150 gives a realisable 750 and a required 250.
  const int64_t required = stock.cost ? std::max<int64_t>(0, *stock.cost - realisable) : int64_t{0};
  // The amount is the distance from the allowance held to the one required. With 250 required,
  // holding 100 calls for a write-down of 150, and holding 400 for a recovery of 150. The wrong
  // direction gives a negative figure, which the positive input amount can never equal.
  const int64_t expected =
      input.recoversSyncId ? stock.allowance - required : required - stock.allowance;
  // Stock with an unknown or zero cost supports no assessment, recoveries included. The caller's
  // amount is compared, not corrected, so it has to be exact to the unit.
  if (!stock.cost || *stock.cost == 0 || input.amountMinor != expected)
    refuse("nrv_evidence",
           "Inventory write-down or recovery does not reconcile to the supported NRV and FIFO "
           "costs");
}

// Decides whether a repeated sync id is a harmless retry. The reason passed in is the trimmed one,
// as stored.
bool sameFacts(const Json& existing, const ValueAdjustmentInput& input,
               const std::string& productSyncId, const std::string& locationSyncId,
               const std::string& reason) {
  const bool assessed = integerMember(existing, "assessed") != 0;
  // This has to come first: the comparison below dereferences nrvEvidence, which is set only when
  // both sides are assessments.
  if (assessed != input.nrvEvidence.has_value())
    return false;
  if (assessed &&
      (existing.at("expected_selling_minor") != input.nrvEvidence->expectedSellingMinor ||
       existing.at("completion_and_selling_minor") !=
           input.nrvEvidence->completionAndSellingMinor ||
       optionalTextMember(existing, "recovers_sync_id") != input.recoversSyncId))
    return false;
  // Requiring the state posted makes the sync id of a reversal a conflict, even if all its other
  // facts agree.
  return textMember(existing, "product_sync_id") == productSyncId &&
         textMember(existing, "location_sync_id") == locationSyncId &&
         textMember(existing, "effective_on") == input.effectiveOn &&
         integerMember(existing, "amount_minor") == input.amountMinor &&
         textMember(existing, "reason") == reason && textMember(existing, "state") == "posted";
}

// The assessment changes the replay from its date on: the product's checkpoints after that day
// go, and the product is valued again from there.
void revalueAssessed(TransactionContext& tx, int64_t productId, const std::string& date,
                     StockAlertSink* alerts) {
  tx.runAsync(
      "DELETE FROM inventory_replay_checkpoints WHERE product_id = ? AND checkpoint_key > ?",
      {productId, "1|" + date});
  RevaluationRequest request;
  request.productIds = {productId};
  request.withdrewMovements = true;
  request.mode = ValuationMode::Preserve;
  request.alerts = alerts;
  revalueProducts(tx, request);
}

}  // namespace

Json postInventoryValueAdjustment(TransactionContext& tx, const DomainServices& services,
                                  const ValueAdjustmentInput& input) {
  requirePermission(services, kValueAdjustmentResource, "create");
  if (input.recoversSyncId)
    requirePermission(services, kValueAdjustmentResource, "recover");
  assertBusinessDate(input.effectiveOn);
  const std::string reason(trimAscii(input.reason));
  if (input.amountMinor <= 0 || reason.empty())
    refuse("invalid_adjustment", "Inventory write-down needs a positive exact amount and reason");
  if ((input.recoversSyncId && !input.nrvEvidence) ||
      (input.nrvEvidence && (input.nrvEvidence->expectedSellingMinor < 0 ||
                             input.nrvEvidence->completionAndSellingMinor < 0)))
    refuse("nrv_evidence", "Inventory valuation requires exact NRV evidence");
  const bool assessment = input.nrvEvidence.has_value();
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const int64_t locationId = input.locationId ? *input.locationId : mainLocationId(scoped);
    const std::string productSyncId =
        syncIdOf(scoped, "products", input.productId, "Product not found");
    const std::string locationSyncId =
        syncIdOf(scoped, "locations", locationId, "Location not found");
    const std::string currency = businessCurrency(scoped);
    if (input.syncId) {
      if (const auto existing = findBySyncId(scoped, *input.syncId)) {
        if (!sameFacts(*existing, input, productSyncId, locationSyncId, reason))
          refuse("identity_conflict", "Inventory write-down identity has conflicting facts");
        return rowJson(*existing);
      }
    }
    const std::string syncId =
        input.syncId.value_or(createSyncId("inventory-write-down", *services.clock));
    assertAccountingWriteAllowed(scoped, {"inventory", {input.effectiveOn}, syncId});
    if (scoped.getFirstAsync("SELECT 1 AS found FROM inventory_landed_costs WHERE "
                             "product_sync_id = ? AND location_sync_id = ? LIMIT 1",
                             {productSyncId, locationSyncId}))
      refuse("landed_cost_correction",
             "This change affects allocated acquisition costs. Review the original receipt and "
             "allocation before continuing.");
    if (assessment) {
      requireReconciledAssessment(scoped, input, locationId, productSyncId, locationSyncId,
                                  currency);
    } else {
      if (inventoryMethodAt(scoped, input.effectiveOn) != "perpetual")
        refuse("method_changed", "Inventory write-downs are posted under the perpetual method");
      requireCostOnHand(scoped, input, locationId, productSyncId, locationSyncId, currency);
    }
    const int64_t id = scoped
                           .runAsync(
                               "INSERT INTO inventory_value_adjustments (sync_id, product_sync_id, "
                               "location_sync_id, effective_on, amount_minor, currency, reason, "
                               "source_revision, state) VALUES (?, ?, ?, ?, ?, ?, ?, '', 'posted')",
                               {syncId, productSyncId, locationSyncId, input.effectiveOn,
                                input.amountMinor, currency, reason})
                           .lastInsertRowId;
    scoped.runAsync("UPDATE inventory_value_adjustments SET source_revision = ? WHERE id = ?",
                    {revisionOf(id), id});
    const std::string writeDown = inventoryRoleAccount(scoped, "inventory_write_down");
    if (assessment) {
      scoped.runAsync(
          "INSERT INTO inventory_nrv_evidence (adjustment_id, expected_selling_minor, "
          "completion_and_selling_minor, recovers_sync_id) VALUES (?, ?, ?, ?)",
          {id, input.nrvEvidence->expectedSellingMinor,
           input.nrvEvidence->completionAndSellingMinor,
           input.recoversSyncId ? Json(*input.recoversSyncId) : Json()});
      ensureInventoryAllowanceAccounts(scoped);
      const std::string allowance = *allowanceAccountCode(scoped, kAllowanceRole);
      if (input.recoversSyncId)
        post(scoped, id, input.effectiveOn, input.amountMinor, currency, allowance,
             *allowanceAccountCode(scoped, kWriteDownReversalRole), false);
      else
        post(scoped, id, input.effectiveOn, input.amountMinor, currency, writeDown, allowance,
             false);
      revalueAssessed(scoped, input.productId, input.effectiveOn, services.stockAlerts);
    } else {
      post(scoped, id, input.effectiveOn, input.amountMinor, currency, writeDown,
           inventoryRoleAccount(scoped, "inventory"), false);
    }
    if (services.audit != nullptr)
      services.audit->record(scoped, {kValueAdjustmentResource,
                                      input.recoversSyncId ? "recover" : "create",
                                      syncId,
                                      {{"amountMinor", input.amountMinor}, {"reason", reason}}});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, kValueAdjustmentResource, syncId);
    return rowJson(*findBySyncId(scoped, syncId));
  });
}

// Adds a second row that names the original instead of changing it. The original keeps its state
// posted; writeDownsInForce leaves it out because the reversal points at it.
Json reverseInventoryValueAdjustment(TransactionContext& tx, const DomainServices& services,
                                     const ValueAdjustmentReversal& reversal) {
  requirePermission(services, kValueAdjustmentResource, "reverse");
  const std::string reason(trimAscii(reversal.reason));
  if (reason.empty())
    refuse("reason_required", "Enter a reason explaining this correction.");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const auto original = findBySyncId(scoped, reversal.originalSyncId);
    // Reversal rows have the state reversed, so an attempt to reverse a reversal ends here as not
    // found.
    if (!original || textMember(*original, "state") != "posted")
      refuse("not_found", "Inventory write-down not found");
    if (scoped.getFirstAsync(
            "SELECT 1 AS found FROM inventory_nrv_evidence WHERE adjustment_id = ?",
            {original->at("id")}))
      refuse("nrv_evidence",
             "NRV assessments use a dated recovery with current valuation evidence");
    // A second attempt answers the stored reversal even when its reason or sync id differs, so one
    // write-down cannot be taken back twice.
    if (const auto existing = scoped.getFirstAsync(
            std::string(kValueAdjustmentColumns) + "WHERE reversal_sync_id = ?",
            {reversal.originalSyncId}))
      return rowJson(*existing);
    // The reversal takes the original's date, so the two journals cancel on the same day and the
    // guard below needs that day to be open for writing.
    const std::string date = textMember(*original, "effective_on");
    const std::string syncId =
        reversal.syncId.value_or(createSyncId("inventory-write-down-reversal", *services.clock));
    assertAccountingWriteAllowed(scoped, {"inventory", {date}, syncId});
    const int64_t amount = integerMember(*original, "amount_minor");
    const std::string currency = textMember(*original, "currency");
    const int64_t id =
        scoped
            .runAsync(
                "INSERT INTO inventory_value_adjustments (sync_id, product_sync_id, "
                "location_sync_id, effective_on, amount_minor, currency, reason, "
                "source_revision, state, reversal_sync_id) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, '', 'reversed', ?)",
                {syncId, original->at("product_sync_id"), original->at("location_sync_id"), date,
                 amount, currency, reason, reversal.originalSyncId})
            .lastInsertRowId;
    scoped.runAsync("UPDATE inventory_value_adjustments SET source_revision = ? WHERE id = ?",
                    {revisionOf(id), id});
    // The sides of the plain write-down swapped, with the amount still positive. The accounts are
    // looked up by role now, not copied from the original journal.
    post(scoped, id, date, amount, currency, inventoryRoleAccount(scoped, "inventory"),
         inventoryRoleAccount(scoped, "inventory_write_down"), true);
    if (services.audit != nullptr)
      services.audit->record(scoped, {kValueAdjustmentResource,
                                      "reverse",
                                      syncId,
                                      {{"original", reversal.originalSyncId}, {"reason", reason}}});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, kValueAdjustmentResource, syncId);
    return rowJson(*findBySyncId(scoped, syncId));
  });
}

// A reversed write-down appears twice over, as its own row and as the reversal that names it.
Json listInventoryValueAdjustments(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(std::string(kValueAdjustmentColumns) +
                                        "ORDER BY inventory_value_adjustments.id DESC"))
    rows.push_back(rowJson(row));
  return rows;
}

}  // namespace kestrova::app
