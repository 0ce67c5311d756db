#include "app/domain/inventory/inventory_closes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/historical_valuation.h"
#include "app/domain/inventory/inventory_allowance.h"
#include "app/domain/inventory/inventory_counts.h"
#include "app/domain/inventory/inventory_gl.h"
#include "app/domain/inventory/inventory_policy.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/closed_period_guard.h"
#include "app/domain/ledger/linked_reversal.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/platform/database/sql_rows.h"
#include "base/sha256.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

using inventory_rows::refuse;

constexpr const char* kCloses = "inventory-closes";
constexpr size_t kEvidenceRowsPerPage = 500;
// The last day of an open-ended lock.
constexpr const char* kOpenEndedLockEnd = "9999-12-31";

struct CloseRecord {
  int64_t id = 0;
  std::string syncId;
  int64_t periodId = 0;
  std::string state;
  int64_t revision = 0;
  std::string startsOn;
  std::string endsOn;
  std::optional<std::string> evidenceDigest;
  int64_t closingMinor = 0;
};

std::optional<CloseRecord> closeWhere(TransactionContext& tx, const std::string& where,
                                      const SqlParams& params) {
  const auto row = tx.getFirstAsync(
      "SELECT close.id, close.sync_id, close.period_id, close.state, close.revision, "
      "close.evidence_digest, close.closing_minor, period.starts_on, period.ends_on FROM "
      "accounting_closes AS close JOIN accounting_periods AS period ON period.id = "
      "close.period_id WHERE close.kind = 'inventory' AND " +
          where,
      params);
  if (!row)
    return std::nullopt;
  return CloseRecord{
      integerMember(*row, "id"),           textMember(*row, "sync_id"),
      integerMember(*row, "period_id"),    textMember(*row, "state"),
      integerMember(*row, "revision"),     textMember(*row, "starts_on"),
      textMember(*row, "ends_on"),         optionalTextMember(*row, "evidence_digest"),
      integerMember(*row, "closing_minor")};
}

CloseRecord requireClose(TransactionContext& tx, const std::string& syncId) {
  auto close = closeWhere(tx, "close.sync_id = ?", {syncId});
  if (!close)
    refuse("reference_unavailable",
           "A required record is unavailable or archived. Refresh and review the related records.");
  return *close;
}

void requirePeriodDates(const std::string& startDate, const std::string& endDate) {
  try {
    assertClosingPeriod({startDate, endDate, std::nullopt});
  } catch (const std::exception& error) {
    refuse("invalid_date", error.what());
  }
}

std::string requireCurrency(TransactionContext& tx) {
  const auto row = tx.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  if (!row || row->at("currency").is_null() || textMember(*row, "currency").empty())
    refuse("currency_missing", "Set the business currency before preparing this document.");
  return textMember(*row, "currency");
}

// Debits minus credits on the account of the code, in base units, over entries dated from
// `from` to `to` (both included; "" leaves that end open), from the given source kinds only when
// some are named.
int64_t accountBalance(TransactionContext& tx, const std::string& code, const std::string& from,
                       const std::string& to, const std::string& onlySources = "") {
  std::string sql =
      "SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
      "-line.base_amount_minor END), 0) AS balance FROM journal_lines AS line JOIN "
      "journal_entries AS entry ON entry.id = line.journal_entry_id JOIN accounts AS account ON "
      "account.id = line.account_id WHERE account.code = ? AND substr(entry.effective_at, 1, 10) "
      ">= ? AND substr(entry.effective_at, 1, 10) <= ?";
  if (!onlySources.empty())
    sql += " AND entry.source_kind IN (" + onlySources + ")";
  return integerMember(*tx.getFirstAsync(sql, {code, from.empty() ? "0000-00-00" : from,
                                               to.empty() ? "9999-99-99" : to}),
                       "balance");
}

// The day before a business date ("" for the first day of the calendar).
std::string previousDay(TransactionContext& tx, const std::string& date) {
  const auto row = tx.getFirstAsync("SELECT date(?, '-1 day') AS day", {date});
  return row && !row->at("day").is_null() ? textMember(*row, "day") : std::string();
}

// The ledger of the chart's inward-freight node, which bills post freight to under the periodic
// method, when the chart has one.
std::optional<std::string> inwardFreightAccount(TransactionContext& tx) {
  const auto row = tx.getFirstAsync(
      "SELECT code FROM accounts WHERE template_node_key = 'inward_freight' AND is_group = 0 ORDER "
      "BY id LIMIT 1");
  return row ? std::optional<std::string>(textMember(*row, "code")) : std::nullopt;
}

// The account code of a close role; missing_account when the chart has none.
std::string closeRoleAccount(TransactionContext& tx, const std::string& role) {
  std::string code;
  if (role == "inventory" || role == "cost_of_sales")
    code = inventoryRoleAccount(tx, role);
  else if (role == "inventory_shortages")
    code = inventoryRoleAccount(tx, "inventory_loss");
  else if (role == "inventory_write_downs")
    code = inventoryRoleAccount(tx, "inventory_write_down");
  else if (role == "purchase_holding")
    code = "purchase_holding";
  else if (role == "purchase_discounts")
    code = "discount_earned";
  else if (role == "inventory_gains")
    code = "other_income";
  else if (role == "inward_freight")
    code = inwardFreightAccount(tx).value_or("");
  else if (role == "inventory_allowance")
    code = allowanceAccountCode(tx, kAllowanceRole).value_or("");
  if (code.empty() || !tx.getFirstAsync("SELECT 1 AS found FROM accounts WHERE code = ?", {code}))
    refuse("missing_account", "Inventory close account role is missing: " + role);
  return code;
}

struct PeriodRow {
  int64_t id = 0;
  std::string syncId;
  std::string startsOn;
  std::string endsOn;
};

std::optional<PeriodRow> periodWhere(TransactionContext& tx, const std::string& where,
                                     const SqlParams& params) {
  const auto row = tx.getFirstAsync(
      "SELECT id, sync_id, starts_on, ends_on FROM accounting_periods WHERE kind = 'inventory' "
      "AND " +
          where,
      params);
  if (!row)
    return std::nullopt;
  return PeriodRow{integerMember(*row, "id"), textMember(*row, "sync_id"),
                   textMember(*row, "starts_on"), textMember(*row, "ends_on")};
}

std::optional<PeriodRow> periodBefore(TransactionContext& tx, const std::string& startDate) {
  return periodWhere(tx, "ends_on < ? ORDER BY ends_on DESC LIMIT 1", {startDate});
}

std::optional<std::string> policySyncIdOn(TransactionContext& tx, const std::string& date) {
  if (!tx.getFirstAsync(
          "SELECT 1 AS found FROM inventory_policy_revisions WHERE effective_from <= ?", {date}))
    return std::nullopt;
  return readInventoryPolicyOn(tx, date).syncId;
}

// Every product with a live movement dated by the date.
std::set<int64_t> productsMovedBy(TransactionContext& tx, const std::string& date) {
  std::set<int64_t> products;
  for (const Json& row : tx.getAllAsync(
           "SELECT DISTINCT product_id FROM inventory_events WHERE archived_at IS NULL AND "
           "coalesce(effective_on, substr(created_at, 1, 10)) <= ?",
           {date}))
    products.insert(integerMember(row, "product_id"));
  return products;
}

int64_t scalar(TransactionContext& tx, const std::string& sql, const SqlParams& params) {
  return integerMember(*tx.getFirstAsync(sql, params), "value");
}

// The blockers about the period itself: its place among the other periods and what it leaves out.
void periodBlockers(TransactionContext& tx, const std::string& startDate,
                    const std::string& endDate, std::vector<std::string>& blockers) {
  if (periodWhere(tx, "starts_on <= ? AND ends_on >= ? AND NOT (starts_on = ? AND ends_on = ?)",
                  {endDate, startDate, startDate, endDate}))
    blockers.push_back("period_gap_or_overlap");
  const std::optional<PeriodRow> before = periodBefore(tx, startDate);
  if (before && nextBusinessDate(before->endsOn) != startDate)
    blockers.push_back("period_gap_or_overlap");
  const std::optional<std::string> earliest = earliestInventoryActivity(tx);
  if (!before && earliest && *earliest < startDate)
    blockers.push_back("first_period_omits_inventory_activity");
  if (scalar(tx,
             "SELECT count(*) AS value FROM inventory_policy_revisions WHERE effective_from > ? "
             "AND effective_from <= ?",
             {startDate, endDate}) > 0)
    blockers.push_back("policy_changes_within_period");
}

struct CutoffCount {
  std::string syncId;
  std::string revision;
};

std::optional<CutoffCount> cutoffCount(TransactionContext& tx, const std::string& endDate,
                                       std::vector<std::string>& blockers) {
  const auto row = tx.getFirstAsync(
      "SELECT sync_id, source_revision FROM inventory_counts WHERE effective_on = ? AND state = "
      "'posted' ORDER BY id DESC LIMIT 1",
      {endDate});
  if (!row) {
    blockers.push_back("missing_cutoff_count");
    return std::nullopt;
  }
  CutoffCount count{textMember(*row, "sync_id"),
                    optionalTextMember(*row, "source_revision").value_or("")};
  if (!inventoryCountBasisHolds(tx, count.syncId))
    blockers.push_back("stale_cutoff_count");
  return count;
}

// Known cost of manual and count receipts (gains) or issues (shortages) dated in the period;
// unknown costs become the blocker incomplete_adjustment_cost.
std::pair<int64_t, int64_t> adjustmentCosts(TransactionContext& tx, const std::string& startDate,
                                            const std::string& endDate,
                                            std::vector<std::string>& blockers) {
  const SqlParams period = {startDate, endDate};
  const int64_t gains = scalar(
      tx,
      "SELECT coalesce(sum(base_total_cost_minor), 0) AS value FROM inventory_receipt_layers "
      "WHERE source_kind IN ('manual', 'adjustment') AND substr(effective_at, 1, 10) BETWEEN ? "
      "AND ?",
      period);
  const int64_t shortages = scalar(
      tx,
      "SELECT coalesce(sum(base_total_cost_minor), 0) AS value FROM inventory_issue_allocations "
      "WHERE source_kind IN ('manual', 'adjustment') AND substr(effective_at, 1, 10) BETWEEN ? "
      "AND ?",
      period);
  const int64_t unknown =
      scalar(tx,
             "SELECT (SELECT count(*) FROM inventory_receipt_layers WHERE source_kind IN "
             "('manual', 'adjustment') AND substr(effective_at, 1, 10) BETWEEN ?1 AND ?2 AND "
             "(base_cost_status != 'known' OR base_total_cost_minor IS NULL)) + (SELECT count(*) "
             "FROM inventory_issue_allocations WHERE source_kind IN ('manual', 'adjustment') AND "
             "substr(effective_at, 1, 10) BETWEEN ?1 AND ?2 AND (base_cost_status != 'known' OR "
             "base_total_cost_minor IS NULL)) + (SELECT count(*) FROM inventory_unresolved_issues "
             "WHERE source_kind IN ('manual', 'adjustment') AND substr(effective_at, 1, 10) "
             "BETWEEN ?1 AND ?2) AS value",
             period);
  if (unknown > 0)
    blockers.push_back("incomplete_adjustment_cost");
  return {gains, shortages};
}

// The purchases of the period must be complete and in the business currency before the close
// takes them, for its purchase amounts come from the ledger and its ending value from the layers
// those purchases opened:
// - incomplete_purchase_allocation: a purchase (bill or purchase receipt) that received stock of
//   unknown cost, a supplier return (debit note) that took stock of unknown cost or went without
//   it, or, under the perpetual method, the inward-freight line of a classified bill that still
//   waits on the landed-cost clearing ledger for its allocation onto the goods it brought in;
// - mixed_purchase_base_currency: a purchase document whose journal, a purchase layer, or a
//   landed-cost allocation of the period is held in another base currency.
void purchaseBlockers(TransactionContext& tx, const std::string& startDate,
                      const std::string& endDate, const std::string& currency,
                      const std::string& method, std::vector<std::string>& blockers) {
  const SqlParams period = {startDate, endDate};
  int64_t incomplete = scalar(
      tx,
      "SELECT (SELECT count(*) FROM inventory_receipt_layers WHERE source_kind IN ('bill', "
      "'purchase_receipt') AND substr(effective_at, 1, 10) BETWEEN ?1 AND ?2 AND "
      "(base_cost_status != 'known' OR base_total_cost_minor IS NULL)) + (SELECT count(*) FROM "
      "inventory_issue_allocations WHERE source_kind = 'debit_note' AND substr(effective_at, 1, "
      "10) BETWEEN ?1 AND ?2 AND (base_cost_status != 'known' OR base_total_cost_minor IS "
      "NULL)) + (SELECT count(*) FROM inventory_unresolved_issues WHERE source_kind = "
      "'debit_note' AND substr(effective_at, 1, 10) BETWEEN ?1 AND ?2) AS value",
      period);
  // A landed-cost allocation names the freight line by its 1-based position on its bill.
  if (method == "perpetual")
    incomplete += scalar(
        tx,
        "SELECT count(*) AS value FROM bill_items AS item JOIN bills AS bill ON bill.id = "
        "item.bill_id WHERE bill.docstatus = 1 AND bill.accounting_basis = 2 AND "
        "bill.cancelled_at IS NULL AND bill.archived_at IS NULL AND substr(bill.issued_at, 1, 10) "
        "BETWEEN ?1 AND ?2 AND item.economic_purpose = 'inward_freight' AND "
        "coalesce(item.accounting_net_base_minor, -1) != 0 AND NOT EXISTS (SELECT 1 FROM "
        "inventory_landed_costs AS charge WHERE charge.charge_bill_sync_id = bill.sync_id AND "
        "charge.charge_line_number = (SELECT count(*) FROM bill_items AS earlier WHERE "
        "earlier.bill_id = bill.id AND earlier.id <= item.id))",
        period);
  if (incomplete > 0)
    blockers.push_back("incomplete_purchase_allocation");
  if (scalar(tx,
             "SELECT (SELECT count(*) FROM journal_lines AS line JOIN journal_entries AS entry ON "
             "entry.id = line.journal_entry_id WHERE entry.source_kind IN ('bill', "
             "'debit_note', 'purchase_receipt') AND substr(entry.effective_at, 1, 10) BETWEEN "
             "?1 AND ?2 AND line.base_currency != ?3) + (SELECT count(*) FROM "
             "inventory_receipt_layers WHERE source_kind IN ('bill', 'purchase_receipt') AND "
             "substr(effective_at, 1, 10) BETWEEN ?1 AND ?2 AND base_currency != ?3) + (SELECT "
             "count(*) FROM inventory_landed_costs WHERE effective_on BETWEEN ?1 AND ?2 AND "
             "currency != ?3) AS value",
             {startDate, endDate, currency}) > 0)
    blockers.push_back("mixed_purchase_base_currency");
}

// Plain write-downs (no net-realisable-value evidence) posted and never reversed, dated from
// `from` (or the first day) to `to`, per product and location id.
std::vector<Json> plainWriteDowns(TransactionContext& tx, const std::string& from,
                                  const std::string& to) {
  return tx.getAllAsync(
      "SELECT product.id AS product_id, location.id AS location_id, "
      "sum(adjustment.amount_minor) AS amount FROM inventory_value_adjustments AS adjustment "
      "JOIN products AS product ON product.sync_id = adjustment.product_sync_id JOIN locations AS "
      "location ON location.sync_id = adjustment.location_sync_id WHERE adjustment.state = "
      "'posted' AND adjustment.effective_on >= ? AND adjustment.effective_on <= ? AND NOT EXISTS "
      "(SELECT 1 FROM inventory_value_adjustments AS reversal WHERE reversal.reversal_sync_id = "
      "adjustment.sync_id) AND NOT EXISTS (SELECT 1 FROM inventory_nrv_evidence WHERE "
      "adjustment_id = adjustment.id) GROUP BY product.id, location.id",
      {from.empty() ? "0000-00-00" : from, to});
}

// The part of the write-downs in force at the end of the date that stock still on hand carries:
// per product and location, the write-downs up to the date capped at the cost on hand (what was
// sold or lost since took its share with it). Stock of unknown or foreign cost under a write-down
// becomes the blocker incomplete_write_down_cost.
int64_t writeDownResidual(TransactionContext& tx, const std::string& date,
                          const std::string& currency, std::vector<std::string>& blockers) {
  if (date.empty())
    return 0;
  const std::vector<Json> writeDowns = plainWriteDowns(tx, "", date);
  if (writeDowns.empty())
    return 0;
  std::set<int64_t> productIds;
  for (const Json& row : writeDowns)
    productIds.insert(integerMember(row, "product_id"));
  const std::vector<HistoricalProductCost> costs = readHistoricalProductCosts(tx, date, productIds);
  int64_t residual = 0;
  for (const Json& row : writeDowns) {
    const auto place = std::find_if(costs.begin(), costs.end(), [&](const auto& cost) {
      return cost.productId == integerMember(row, "product_id") &&
             cost.locationId == integerMember(row, "location_id");
    });
    if (place == costs.end() || place->quantity <= kStockTolerance)
      continue;
    if (!place->amountMinor || place->currency != currency) {
      if (std::find(blockers.begin(), blockers.end(), "incomplete_write_down_cost") ==
          blockers.end())
        blockers.push_back("incomplete_write_down_cost");
      continue;
    }
    residual += std::min(integerMember(row, "amount"), std::max<int64_t>(0, *place->amountMinor));
  }
  return residual;
}

// The sum of the amounts of a [{currency, amountMinor}] list in the currency.
int64_t amountIn(const Json& list, const std::string& currency) {
  int64_t amount = 0;
  for (const Json& entry : list)
    if (textMember(entry, "currency") == currency)
      amount += integerMember(entry, "amountMinor");
  return amount;
}

// The valuation allowance (net-realisable-value write-downs) at the end of a date must be one the
// replay can still place on stock of the business currency: an assessment that no longer fits
// the stock it was made on (allowance_provenance), or an allowance held in another currency,
// leaves the value of the stock unknown and becomes the blocker given. Answers the allowance, or
// nullopt when it cannot be read.
std::optional<Json> checkedAllowance(TransactionContext& tx, const std::string& date,
                                     const std::string& currency, const char* blocker,
                                     std::vector<std::string>& blockers,
                                     const std::optional<std::string>& since = std::nullopt) {
  if (date.empty())
    return Json{{"byCurrency", Json::array()},
                {"saleReleases", Json::array()},
                {"shortageReleases", Json::array()}};
  try {
    Json allowance = readInventoryAllowance(tx, date, std::nullopt, since);
    for (const Json& entry : allowance.at("byCurrency"))
      if (textMember(entry, "currency") != currency && integerMember(entry, "amountMinor") != 0) {
        blockers.push_back(blocker);
        break;
      }
    return allowance;
  } catch (const InventoryAccountingError& error) {
    if (error.code() != "allowance_provenance")
      throw;
    blockers.push_back(blocker);
    return std::nullopt;
  }
}

// A submitted delivery note dated by the end date that moved stock while its revenue is neither
// recognised as an earned delivery posted by then nor billed by an invoice by then: closing the
// period would leave that sale's cost without its revenue.
void unresolvedDeliveryBlocker(TransactionContext& tx, const std::string& endDate,
                               std::vector<std::string>& blockers) {
  if (scalar(tx,
             "SELECT count(*) AS value FROM delivery_notes AS note WHERE note.docstatus = 1 AND "
             "note.archived_at IS NULL AND substr(note.issued_at, 1, 10) <= ?1 AND "
             "(note.cancelled_at IS NULL OR substr(note.cancelled_at, 1, 10) > ?1) AND EXISTS "
             "(SELECT 1 FROM inventory_events AS event WHERE event.source_kind = 'delivery_note' "
             "AND event.source_id = note.id AND event.archived_at IS NULL) AND NOT (note"
             ".earned_unbilled = 1 AND EXISTS (SELECT 1 FROM journal_entries AS entry WHERE "
             "entry.source_kind = 'earned_delivery' AND entry.source_id = note.id AND "
             "substr(entry.effective_at, 1, 10) <= ?1)) AND NOT (note.converted_invoice_id IS "
             "NOT NULL AND substr(note.converted_at, 1, 10) <= ?1) AND NOT EXISTS (SELECT 1 FROM "
             "invoices AS invoice WHERE invoice.earned_delivery_id = note.id AND "
             "invoice.docstatus = 1 AND substr(invoice.issued_at, 1, 10) <= ?1)",
             {endDate}) > 0)
    blockers.push_back("unresolved_delivery_cutoff");
}

// The stock at the end date, per product and location, as evidence rows, and its known value in
// the currency; an incomplete or foreign valuation becomes a blocker.
int64_t endingValue(TransactionContext& tx, const std::string& endDate, const std::string& currency,
                    std::vector<CloseEvidenceRow>& rows, int64_t& allowance,
                    std::vector<std::string>& blockers) {
  const Json valuation = readHistoricalInventoryValuation(tx, endDate);
  allowance = 0;
  for (const Json& entry : valuation.at("allowanceByCurrency"))
    if (textMember(entry, "currency") == currency)
      allowance += integerMember(entry, "amountMinor");
  if (integerMember(valuation, "unknownCostLayers") > 0 ||
      integerMember(valuation, "incompleteIssues") > 0 ||
      integerMember(valuation, "uncertainEligibility") > 0)
    blockers.push_back("incomplete_historical_cost");
  int64_t value = 0;
  for (const Json& entry : valuation.at("byCurrency")) {
    if (textMember(entry, "currency") != currency)
      blockers.push_back("mixed_historical_base_currency");
    else
      value += integerMember(entry, "amountMinor");
  }
  std::map<int64_t, std::string> products;
  std::map<int64_t, std::string> locations;
  for (const Json& row : tx.getAllAsync("SELECT id, sync_id FROM products"))
    products[integerMember(row, "id")] = textMember(row, "sync_id");
  for (const Json& row : tx.getAllAsync("SELECT id, sync_id FROM locations"))
    locations[integerMember(row, "id")] = textMember(row, "sync_id");
  for (const HistoricalProductCost& cost :
       readHistoricalProductCosts(tx, endDate, productsMovedBy(tx, endDate))) {
    if (std::fabs(cost.quantity) <= kStockTolerance && cost.amountMinor.value_or(0) == 0)
      continue;
    rows.push_back(
        {products[cost.productId], locations[cost.locationId], cost.quantity, cost.amountMinor});
  }
  std::sort(rows.begin(), rows.end(), [](const CloseEvidenceRow& a, const CloseEvidenceRow& b) {
    return std::tie(a.productSyncId, a.locationSyncId) <
           std::tie(b.productSyncId, b.locationSyncId);
  });
  return value;
}

std::string blockerText(const std::vector<std::string>& blockers) {
  std::string text = "Inventory close blocked: ";
  for (size_t i = 0; i < blockers.size(); ++i)
    text += (i == 0 ? "" : ", ") + blockers[i];
  return text;
}

Json closeJson(TransactionContext& tx, int64_t id) {
  return *tx.getFirstAsync(
      "SELECT close.id, close.sync_id, period.sync_id AS period_sync_id, period.starts_on, "
      "period.ends_on, close.kind, close.state, close.revision, close.policy_revision_sync_id, "
      "close.evidence_digest, close.source_digest, close.evidence_page_count, close.reviewed_at, "
      "close.approved_at, close.approved_by, close.superseded_at, close.correction_reason, "
      "close.opening_minor, close.purchases_gross_minor, close.discounts_minor, "
      "close.closing_minor, close.inventory_gl_minor, close.shortage_minor, close.gain_minor, "
      "close.write_down_minor, close.write_down_release_minor, close.allowance_end_minor, "
      "close.allowance_sale_release_minor, close.allowance_shortage_release_minor, "
      "close.ending_gross_minor, close.inward_freight_minor, close.currency, close.created_at "
      "FROM accounting_closes AS close JOIN accounting_periods AS period ON period.id = "
      "close.period_id WHERE close.id = ?",
      {id});
}

std::vector<PostingLine> closePostingLines(TransactionContext& tx, const ClosePlan& plan,
                                           const std::string& currency) {
  std::vector<PostingLine> lines;
  for (const PlannedCloseLine& line : plan.lines)
    lines.push_back(inventoryPostingLine(closeRoleAccount(tx, line.accountRole),
                                         line.direction == "debit", currency, line.amountMinor));
  return lines;
}

}  // namespace

Json toJson(const InventoryClosePreview& preview) {
  Json blockers = Json::array();
  for (const std::string& blocker : preview.blockers)
    blockers.push_back(blocker);
  return {{"startDate", preview.startDate},
          {"endDate", preview.endDate},
          {"method", preview.method},
          {"policyRevisionSyncId",
           preview.policyRevisionSyncId ? Json(*preview.policyRevisionSyncId) : Json()},
          {"currency", preview.currency},
          {"amounts", closeAmountsJson(preview.amounts)},
          {"sourceDigest", preview.sourceDigest},
          {"evidenceDigest", preview.evidenceDigest},
          {"blockers", blockers},
          {"plannedLines", plannedLinesJson(preview.plan.lines)},
          {"costOfSalesMinor", preview.plan.costOfSalesMinor}};
}

std::optional<std::string> earliestInventoryActivity(TransactionContext& tx) {
  const auto row = tx.getFirstAsync(
      "SELECT min(coalesce(effective_on, substr(created_at, 1, 10))) AS day FROM inventory_events "
      "WHERE archived_at IS NULL");
  if (!row || row->at("day").is_null())
    return std::nullopt;
  return textMember(*row, "day");
}

Json createInventoryCloseDraft(TransactionContext& tx, const DomainServices& services,
                               const std::string& startDate, const std::string& endDate) {
  requirePermission(services, kCloses, "create");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    requirePeriodDates(startDate, endDate);
    const std::string currency = requireCurrency(scoped);
    if (periodWhere(scoped, "starts_on <= ? AND ends_on >= ?", {endDate, startDate}))
      refuse("period_conflict", "Inventory closing periods overlap");
    const std::optional<PeriodRow> before = periodBefore(scoped, startDate);
    if (before && nextBusinessDate(before->endsOn) != startDate)
      refuse("period_gap", "Inventory closing periods must be contiguous");
    const auto after = periodWhere(scoped, "starts_on > ? ORDER BY starts_on LIMIT 1", {endDate});
    if (after && after->startsOn != nextBusinessDate(endDate))
      refuse("period_gap", "Inventory closing periods must be contiguous");
    if (policySyncIdOn(scoped, startDate) != policySyncIdOn(scoped, endDate))
      refuse("method_changed",
             "The accounting method changes inside this period. Choose a period within one "
             "method.");
    const std::string now = nowIso(services);
    const int64_t periodId =
        scoped
            .runAsync(
                "INSERT INTO accounting_periods (sync_id, kind, starts_on, ends_on, "
                "predecessor_sync_id, created_at) VALUES (?, 'inventory', ?, ?, ?, ?)",
                {createSyncId("period", *services.clock), startDate, endDate,
                 before ? Json(before->syncId) : Json(), now})
            .lastInsertRowId;
    const std::string syncId = createSyncId("inventory-close", *services.clock);
    const int64_t id = scoped
                           .runAsync(
                               "INSERT INTO accounting_closes (sync_id, period_id, kind, state, "
                               "revision, currency, created_at) VALUES (?, ?, 'inventory', "
                               "'draft', 1, ?, ?)",
                               {syncId, periodId, currency, now})
                           .lastInsertRowId;
    if (services.audit != nullptr)
      services.audit->record(scoped, {kCloses, "create", syncId, Json::object()});
    return closeJson(scoped, id);
  });
}

Json updateInventoryCloseDraft(TransactionContext& tx, const DomainServices& services,
                               const std::string& syncId, const std::string& startDate,
                               const std::string& endDate) {
  requirePermission(services, kCloses, "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    requirePeriodDates(startDate, endDate);
    const CloseRecord close = requireClose(scoped, syncId);
    if (close.state != "draft")
      refuse("not_draft",
             "This document is no longer a draft. Reopen its saved form to inspect its current "
             "state.");
    // A period that an earlier revision was reviewed or closed over keeps its dates.
    if (scalar(scoped, "SELECT count(*) AS value FROM accounting_closes WHERE period_id = ?",
               {close.periodId}) > 1)
      refuse("not_draft", "Only the first draft of an inventory period changes its dates");
    if (periodWhere(scoped, "id != ? AND starts_on <= ? AND ends_on >= ?",
                    {close.periodId, endDate, startDate}))
      refuse("period_conflict", "Inventory closing periods overlap");
    const std::optional<PeriodRow> before =
        periodWhere(scoped, "id != ? AND ends_on < ? ORDER BY ends_on DESC LIMIT 1",
                    {close.periodId, startDate});
    const auto after = periodWhere(scoped, "id != ? AND starts_on > ? ORDER BY starts_on LIMIT 1",
                                   {close.periodId, endDate});
    if ((before && nextBusinessDate(before->endsOn) != startDate) ||
        (after && after->startsOn != nextBusinessDate(endDate)))
      refuse("period_gap", "Inventory closing periods must be contiguous");
    if (policySyncIdOn(scoped, startDate) != policySyncIdOn(scoped, endDate))
      refuse("method_changed",
             "The accounting method changes inside this period. Choose a period within one "
             "method.");
    scoped.runAsync(
        "UPDATE accounting_periods SET starts_on = ?, ends_on = ?, predecessor_sync_id = ? WHERE "
        "id = ?",
        {startDate, endDate, before ? Json(before->syncId) : Json(), close.periodId});
    scoped.runAsync("UPDATE accounting_closes SET currency = ? WHERE id = ?",
                    {requireCurrency(scoped), close.id});
    if (services.audit != nullptr)
      services.audit->record(scoped, {kCloses, "update", syncId, Json::object()});
    return closeJson(scoped, close.id);
  });
}

InventoryClosePreview previewInventoryClose(TransactionContext& tx, const std::string& startDate,
                                            const std::string& endDate, bool retainEvidence) {
  requirePeriodDates(startDate, endDate);
  InventoryClosePreview preview;
  preview.startDate = startDate;
  preview.endDate = endDate;
  preview.currency = requireCurrency(tx);
  preview.method = inventoryMethodOn(tx, endDate);
  preview.policyRevisionSyncId = policySyncIdOn(tx, endDate);
  std::vector<std::string>& blockers = preview.blockers;
  periodBlockers(tx, startDate, endDate, blockers);
  const std::optional<CutoffCount> count = cutoffCount(tx, endDate, blockers);

  CloseAmounts& amounts = preview.amounts;
  const std::string inventory = closeRoleAccount(tx, "inventory");
  const std::string dayBefore = previousDay(tx, startDate);
  amounts.openingMinor =
      (dayBefore.empty() ? 0 : accountBalance(tx, inventory, "", dayBefore)) +
      integerMember(
          *tx.getFirstAsync(
              "SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor "
              "ELSE -line.base_amount_minor END), 0) AS balance FROM journal_lines AS line JOIN "
              "journal_entries AS entry ON entry.id = line.journal_entry_id JOIN accounts AS "
              "account ON account.id = line.account_id JOIN inventory_gl_sources AS source ON "
              "source.id = entry.source_id WHERE entry.source_kind = 'inventory_gl' AND "
              "source.source_kind = 'product' AND account.code = ? AND "
              "substr(entry.effective_at, 1, 10) BETWEEN ? AND ?",
              {inventory, startDate, endDate}),
          "balance");
  amounts.purchasesGrossMinor =
      accountBalance(tx, closeRoleAccount(tx, "purchase_holding"), startDate, endDate,
                     "'bill', 'debit_note', 'purchase_receipt', 'inventory_gl'");
  amounts.discountsMinor = -accountBalance(tx, closeRoleAccount(tx, "purchase_discounts"),
                                           startDate, endDate, "'bill', 'debit_note'");
  purchaseBlockers(tx, startDate, endDate, preview.currency, preview.method, blockers);
  std::tie(amounts.gainMinor, amounts.shortageMinor) =
      adjustmentCosts(tx, startDate, endDate, blockers);
  if (const std::optional<std::string> freight = inwardFreightAccount(tx))
    amounts.inwardFreightMinor =
        accountBalance(tx, *freight, startDate, endDate, "'bill', 'debit_note'");
  for (const Json& row : plainWriteDowns(tx, startDate, endDate))
    amounts.writeDownMinor += integerMember(row, "amount");
  // The allowance at the start and at the end; under the periodic method the close also moves
  // what the period's sales and shortages released of it (the perpetual method posted that with
  // each issue).
  const bool startReadable =
      checkedAllowance(tx, dayBefore, preview.currency, "incomplete_impairment_at_start", blockers)
          .has_value();
  const std::optional<Json> allowanceAtEnd =
      checkedAllowance(tx, endDate, preview.currency, "incomplete_impairment_at_end", blockers,
                       dayBefore.empty() ? std::nullopt : std::optional<std::string>(dayBefore));
  if (!startReadable || !allowanceAtEnd)
    return preview;
  if (preview.method == "periodic") {
    amounts.allowanceSaleReleaseMinor =
        amountIn(allowanceAtEnd->at("saleReleases"), preview.currency);
    amounts.allowanceShortageReleaseMinor =
        amountIn(allowanceAtEnd->at("shortageReleases"), preview.currency);
  }
  const int64_t residualBefore = writeDownResidual(tx, dayBefore, preview.currency, blockers);
  const int64_t residualAtEnd = writeDownResidual(tx, endDate, preview.currency, blockers);
  const int64_t release = residualBefore + amounts.writeDownMinor - residualAtEnd;
  if (release < 0)
    blockers.push_back("invalid_write_down_release");
  amounts.writeDownReleaseMinor = std::max<int64_t>(0, release);
  std::vector<CloseEvidenceRow> rows;
  amounts.endingGrossMinor =
      endingValue(tx, endDate, preview.currency, rows, amounts.allowanceEndMinor, blockers);
  if (residualAtEnd + amounts.allowanceEndMinor > amounts.endingGrossMinor)
    blockers.push_back("write_down_exceeds_inventory");
  amounts.closingMinor = amounts.endingGrossMinor - residualAtEnd - amounts.allowanceEndMinor;
  const std::optional<std::string> allowance = allowanceAccountCode(tx, kAllowanceRole);
  amounts.inventoryGlMinor = accountBalance(tx, inventory, "", endDate) +
                             (allowance ? accountBalance(tx, *allowance, "", endDate) : 0);
  if (amounts.openingMinor < 0)
    blockers.push_back("negative_opening_inventory");
  unresolvedDeliveryBlocker(tx, endDate, blockers);

  if (preview.method == "periodic" && amounts.openingMinor >= 0)
    preview.plan = planPeriodicInventoryClose(amounts);
  else if (preview.method != "periodic")
    preview.plan = planPerpetualInventoryClose(amounts.writeDownReleaseMinor);
  int64_t ledgerAfter = amounts.inventoryGlMinor;
  for (const PlannedCloseLine& line : preview.plan.lines)
    if (line.accountRole == "inventory" || line.accountRole == "inventory_allowance")
      ledgerAfter += line.direction == "debit" ? line.amountMinor : -line.amountMinor;
  if (ledgerAfter != amounts.closingMinor)
    blockers.push_back("inventory_ledger_difference");

  const CloseEvidenceHeader header{startDate, endDate, count ? count->syncId : "",
                                   count ? count->revision : ""};
  std::vector<std::string> digests;
  for (size_t start = 0; start < rows.size() || start == 0; start += kEvidenceRowsPerPage) {
    const std::vector<CloseEvidenceRow> page(
        rows.begin() + static_cast<std::ptrdiff_t>(start),
        rows.begin() +
            static_cast<std::ptrdiff_t>(std::min(rows.size(), start + kEvidenceRowsPerPage)));
    const std::string text = closeEvidencePageText(header, digests.size(), page);
    digests.push_back(sha256Hex(text));
    if (retainEvidence)
      preview.evidencePages.push_back(text);
    if (rows.empty())
      break;
  }
  preview.sourceDigest = closeSourceDigest(digests);
  preview.evidenceDigest =
      closeReviewDigest(preview.sourceDigest, preview.policyRevisionSyncId, preview.method,
                        preview.currency, amounts, preview.plan);
  return preview;
}

Json reviewInventoryClose(TransactionContext& tx, const DomainServices& services,
                          const std::string& startDate, const std::string& endDate) {
  requirePermission(services, kCloses, "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    requirePeriodDates(startDate, endDate);
    std::optional<CloseRecord> close = closeWhere(
        scoped,
        "period.starts_on = ? AND period.ends_on = ? AND close.state IN ('draft', 'reviewed', "
        "'closed') ORDER BY close.revision DESC LIMIT 1",
        {startDate, endDate});
    if (!close)
      refuse("reference_unavailable",
             "A required record is unavailable or archived. Refresh and review the related "
             "records.");
    if (close->state == "closed")
      refuse("not_draft",
             "This document is no longer a draft. Reopen its saved form to inspect its current "
             "state.");
    const InventoryClosePreview preview = previewInventoryClose(scoped, startDate, endDate);
    if (!preview.blockers.empty())
      refuse("close_blocked", blockerText(preview.blockers));
    if (close->state == "reviewed") {
      if (close->evidenceDigest == preview.evidenceDigest)
        return closeJson(scoped, close->id);
      refuse("review_stale",
             "This review no longer matches the current facts. Cancel approval and choose Revise "
             "review, then review the replacement draft.");
    }
    for (size_t i = 0; i < preview.evidencePages.size(); ++i) {
      const std::string& text = preview.evidencePages[i];
      scoped.runAsync(
          "INSERT INTO accounting_close_evidence (sync_id, close_sync_id, page_index, "
          "content_digest, content_json) VALUES (?, ?, ?, ?, ?)",
          {close->syncId + ":evidence:" + std::to_string(i), close->syncId, static_cast<int64_t>(i),
           sha256Hex(text), text});
    }
    const CloseAmounts& a = preview.amounts;
    scoped.runAsync(
        "UPDATE accounting_closes SET state = 'reviewed', policy_revision_sync_id = ?, "
        "evidence_digest = ?, source_digest = ?, evidence_page_count = ?, reviewed_at = ?, "
        "opening_minor = ?, purchases_gross_minor = ?, discounts_minor = ?, closing_minor = ?, "
        "inventory_gl_minor = ?, shortage_minor = ?, gain_minor = ?, write_down_minor = ?, "
        "write_down_release_minor = ?, allowance_end_minor = ?, allowance_sale_release_minor = ?, "
        "allowance_shortage_release_minor = ?, ending_gross_minor = ?, inward_freight_minor = ?, "
        "currency = ? WHERE id = ?",
        {preview.policyRevisionSyncId ? Json(*preview.policyRevisionSyncId) : Json(),
         preview.evidenceDigest,
         preview.sourceDigest,
         static_cast<int64_t>(preview.evidencePages.size()),
         nowIso(services),
         a.openingMinor,
         a.purchasesGrossMinor,
         a.discountsMinor,
         a.closingMinor,
         a.inventoryGlMinor,
         a.shortageMinor,
         a.gainMinor,
         a.writeDownMinor,
         a.writeDownReleaseMinor,
         a.allowanceEndMinor,
         a.allowanceSaleReleaseMinor,
         a.allowanceShortageReleaseMinor,
         a.endingGrossMinor,
         a.inwardFreightMinor,
         preview.currency,
         close->id});
    if (services.audit != nullptr)
      services.audit->record(scoped, {kCloses, "update", close->syncId, Json::object()});
    return closeJson(scoped, close->id);
  });
}

Json approveInventoryClose(TransactionContext& tx, const DomainServices& services,
                           const std::string& syncId, const std::string& approver) {
  requirePermission(services, kCloses, "finalize");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const CloseRecord close = requireClose(scoped, syncId);
    const char* stale =
        "This review no longer matches the current facts. Cancel approval and choose Revise "
        "review, then review the replacement draft.";
    if (close.state != "reviewed")
      refuse("review_stale", stale);
    const InventoryClosePreview preview =
        previewInventoryClose(scoped, close.startsOn, close.endsOn, false);
    for (const std::string& blocker : preview.blockers)
      if (blocker == "stale_cutoff_count" || blocker == "missing_cutoff_count")
        refuse("count_basis_changed",
               "Stock changed after these entries were prepared. Your edits are retained. "
               "Discard them, refresh the count, physically verify the quantities and enter them "
               "again before posting.");
    if (!preview.blockers.empty())
      refuse("close_blocked", blockerText(preview.blockers));
    if (close.evidenceDigest != preview.evidenceDigest)
      refuse("review_stale", stale);
    assertAccountingWriteAllowed(
        scoped, {"inventory", {close.startsOn, close.endsOn}, "inventory_close:" + close.syncId});
    PostingSource source;
    source.sourceKind = "inventory_close";
    source.sourceId = close.id;
    source.sourceEvent = "close";
    source.effectiveAt = close.endsOn;
    source.description = "Inventory close " + close.syncId;
    replacePosting(scoped, source, closePostingLines(scoped, preview.plan, preview.currency));
    // The stock's ledger is the inventory account with the allowance held against it.
    const std::optional<std::string> allowance = allowanceAccountCode(scoped, kAllowanceRole);
    if (accountBalance(scoped, closeRoleAccount(scoped, "inventory"), "", close.endsOn) +
            (allowance ? accountBalance(scoped, *allowance, "", close.endsOn) : 0) !=
        preview.amounts.closingMinor)
      refuse("reconciliation_failed", "Inventory GL does not reconcile at cutoff");
    const std::string now = nowIso(services);
    scoped.runAsync(
        "UPDATE accounting_closes SET state = 'closed', approved_at = ?, approved_by = ? WHERE "
        "id = ?",
        {now, approver, close.id});
    // A new revision of a period whose earlier close a method conversion started from lifts the
    // open-ended lock that reopening that close left on the new method's postings.
    scoped.runAsync(
        "UPDATE accounting_locks SET active = 0, updated_at = ? WHERE scope = 'inventory' AND "
        "active = 1 AND ends_on = ? AND close_id IN (SELECT id FROM accounting_closes WHERE "
        "period_id = ? AND state = 'superseded')",
        {now, std::string(kOpenEndedLockEnd), close.periodId});
    const bool first = !periodBefore(scoped, close.startsOn).has_value();
    scoped.runAsync(
        "INSERT INTO accounting_locks (close_id, scope, starts_on, ends_on, source_revision, "
        "active) VALUES (?, 'inventory', ?, ?, ?, 1)",
        {close.id, first ? std::string("0001-01-01") : close.startsOn, close.endsOn,
         *close.evidenceDigest});
    if (services.audit != nullptr)
      services.audit->record(scoped, {kCloses, "finalize", close.syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "accounting_closes", close.syncId);
    return closeJson(scoped, close.id);
  });
}

Json reopenInventoryClose(TransactionContext& tx, const DomainServices& services,
                          const CloseReopening& reopening) {
  requirePermission(services, kCloses, "delete");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const std::string reason(trimAscii(reopening.reason));
    if (reason.empty() || trimAscii(reopening.actorSyncId).empty())
      refuse("reason_required", "Enter a reason explaining this correction.");
    const CloseRecord close = requireClose(scoped, reopening.syncId);
    if (close.state == "superseded")
      return closeJson(scoped, close.id);
    if (close.state != "closed")
      refuse("not_closed", "This action requires an approved inventory close.");
    if (scalar(scoped,
               "SELECT count(*) AS value FROM accounting_closes AS close JOIN "
               "accounting_periods AS period ON period.id = close.period_id WHERE close.kind = "
               "'inventory' AND close.state = 'closed' AND (period.ends_on > ? OR close.id IN "
               "(SELECT close_id FROM accounting_close_dependencies WHERE depends_on_close_id = "
               "?))",
               {close.endsOn, close.id}) > 0)
      refuse("dependent_close",
             "Reopen later dependent inventory closes first, starting with the latest period.");
    // A close that a method conversion starts from keeps the new method's postings locked while
    // its period is open again: its lock becomes open-ended from the new method's first day.
    const auto conversion = scoped.getFirstAsync(
        "SELECT effective_from FROM inventory_policy_revisions WHERE boundary_close_sync_id = ? "
        "ORDER BY effective_from LIMIT 1",
        {close.syncId});
    if (conversion && !reopening.methodChangeGranted)
      throw PermissionDeniedError("accounting.inventory_method", "change");
    if (conversion)
      scoped.runAsync(
          "UPDATE accounting_locks SET starts_on = ?, ends_on = ?, active = 1, updated_at = ? "
          "WHERE close_id = ? AND scope = 'inventory'",
          {textMember(*conversion, "effective_from"), std::string(kOpenEndedLockEnd),
           nowIso(services), close.id});
    else
      scoped.runAsync(
          "UPDATE accounting_locks SET active = 0, updated_at = ? WHERE close_id = ? AND scope = "
          "'inventory'",
          {nowIso(services), close.id});
    const auto entry = scoped.getFirstAsync(
        "SELECT id FROM journal_entries WHERE source_kind = 'inventory_close' AND source_id = ? "
        "AND source_event = 'close'",
        {close.id});
    if (entry)
      insertLinkedReversal(scoped, integerMember(*entry, "id"),
                           {"inventory_close_reversal", close.id, close.endsOn,
                            "Inventory close reversal " + close.syncId + ": " + reason});
    const std::string now = nowIso(services);
    scoped.runAsync(
        "UPDATE accounting_closes SET state = 'superseded', superseded_at = ?, "
        "correction_reason = ? WHERE id = ?",
        {now, reason, close.id});
    const std::string reopeningId = createSyncId("inventory-close-reopening", *services.clock);
    scoped.runAsync(
        "INSERT INTO accounting_close_reopenings (sync_id, close_sync_id, reason, actor_sync_id, "
        "occurred_at) VALUES (?, ?, ?, ?, ?)",
        {reopeningId, close.syncId, reason, std::string(trimAscii(reopening.actorSyncId)), now});
    if (services.audit != nullptr)
      services.audit->record(scoped, {kCloses, "delete", close.syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "accounting_close_reopenings", reopeningId);
    return closeJson(scoped, close.id);
  });
}

Json reviseInventoryCloseReview(TransactionContext& tx, const DomainServices& services,
                                const std::string& syncId) {
  requirePermission(services, kCloses, "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const CloseRecord close = requireClose(scoped, syncId);
    if (const auto newer = closeWhere(scoped,
                                      "close.period_id = ? AND close.revision > ? AND "
                                      "close.state IN ('draft', 'reviewed', 'closed') ORDER BY "
                                      "close.revision DESC LIMIT 1",
                                      {close.periodId, close.revision}))
      return closeJson(scoped, newer->id);
    if (close.state != "reviewed" && close.state != "superseded")
      refuse("not_draft",
             "This document is no longer a draft. Reopen its saved form to inspect its current "
             "state.");
    const std::string now = nowIso(services);
    if (close.state == "reviewed")
      scoped.runAsync(
          "UPDATE accounting_closes SET state = 'superseded', superseded_at = ? WHERE id = ?",
          {now, close.id});
    const int64_t revision = scalar(scoped,
                                    "SELECT max(revision) AS value FROM accounting_closes WHERE "
                                    "period_id = ?",
                                    {close.periodId}) +
                             1;
    const std::string newSyncId = createSyncId("inventory-close", *services.clock);
    const int64_t id = scoped
                           .runAsync(
                               "INSERT INTO accounting_closes (sync_id, period_id, kind, state, "
                               "revision, currency, created_at) VALUES (?, ?, 'inventory', "
                               "'draft', ?, ?, ?)",
                               {newSyncId, close.periodId, revision, requireCurrency(scoped), now})
                           .lastInsertRowId;
    if (services.audit != nullptr)
      services.audit->record(scoped, {kCloses, "update", newSyncId, Json::object()});
    return closeJson(scoped, id);
  });
}

Json findInventoryClose(TransactionContext& tx, const std::string& syncId) {
  const CloseRecord close = requireClose(tx, syncId);
  Json result = closeJson(tx, close.id);
  Json pages = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT sync_id, page_index, content_digest FROM accounting_close_evidence WHERE "
           "close_sync_id = ? ORDER BY page_index",
           {close.syncId}))
    pages.push_back(row);
  result["evidencePages"] = std::move(pages);
  return result;
}

Json listInventoryCloses(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT close.id, close.sync_id, period.starts_on, period.ends_on, close.state, "
           "close.revision, close.closing_minor, close.approved_at FROM accounting_closes AS "
           "close JOIN accounting_periods AS period ON period.id = close.period_id WHERE "
           "close.kind = 'inventory' ORDER BY period.starts_on DESC, close.revision DESC"))
    rows.push_back(row);
  return rows;
}

}  // namespace kestrova::app
