#include "app/domain/inventory/landed_costs.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/domain/documents/document_accounts.h"
#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_policy.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_order.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/ledger/closed_period_guard.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

using inventory_rows::businessCurrency;
using inventory_rows::idList;
using inventory_rows::refuse;

// Refusal code for bills or lines that do not qualify; kEvidence is for stored inventory records
// that do not support the figures.
constexpr const char* kIneligible = "landed_cost_ineligible";
constexpr const char* kEvidence = "landed_cost_evidence";

// One line of a bill, found by the bill's sync id and the line's 1-based position.
struct BillLine {
  int64_t billId = 0;
  std::string date;
  bool submitted = false;
  // True when the bill's accounting_basis is 2; requireEligibleLines accepts no other value.
  bool classified = false;
  std::string currency;
  std::string baseCurrency;
  int64_t itemId = 0;
  std::optional<int64_t> productId;
  std::string purpose;
  // Net amounts stay empty when the column is NULL, so a line without one is refused instead of
  // counting as zero.
  std::optional<int64_t> net;
  std::optional<int64_t> netBase;
};

std::optional<BillLine> billLine(TransactionContext& tx, const std::string& syncId,
                                 int64_t lineNumber) {
  // The date is cut to its first ten characters, so later comparisons work on the day alone. A
  // cancelled or archived bill still comes back, but with submitted false, and planLandedCost
  // refuses it.
  const auto row = tx.getFirstAsync(
      "SELECT bill.id AS bill_id, substr(bill.issued_at, 1, 10) AS issued_on, "
      "(bill.docstatus = 1 AND bill.archived_at IS NULL AND bill.cancelled_at IS NULL) AS "
      "submitted, coalesce(bill.accounting_basis, 0) AS basis, bill.currency, "
      "bill.base_currency, item.id AS item_id, item.product_id, "
      "coalesce(item.economic_purpose, '') AS purpose, item.accounting_net_minor, "
      "item.accounting_net_base_minor FROM bills AS bill JOIN bill_items AS item ON "
      "item.bill_id = bill.id WHERE bill.sync_id = ? ORDER BY item.id LIMIT 1 OFFSET ?",
      {syncId, lineNumber - 1});
  if (!row)
    return std::nullopt;
  BillLine line;
  line.billId = integerMember(*row, "bill_id");
  line.date = textMember(*row, "issued_on");
  line.submitted = integerMember(*row, "submitted") != 0;
  line.classified = integerMember(*row, "basis") == 2;
  line.currency = textMember(*row, "currency");
  line.baseCurrency = textMember(*row, "base_currency");
  line.itemId = integerMember(*row, "item_id");
  line.productId = optionalIntegerMember(*row, "product_id");
  line.purpose = textMember(*row, "purpose");
  line.net = optionalIntegerMember(*row, "accounting_net_minor");
  line.netBase = optionalIntegerMember(*row, "accounting_net_base_minor");
  return line;
}

// What an allocation stores.
struct LandedPlan {
  BillLine charge;
  BillLine receipt;
  int64_t productId = 0;
  int64_t locationId = 0;
  std::string productSyncId;
  std::string locationSyncId;
  Quantity receivedQty;
  Quantity onHandQty;
  int64_t receiptCost = 0;
  int64_t amount = 0;
  // Part of amount that falls on onHandQty; the rest belongs to goods issued by the freight date.
  int64_t onHandShare = 0;
  std::string currency;
  std::string policySyncId;
  // One entry per source document that drew on the receipt by the freight date, stored with the
  // row as sale evidence.
  Json issues = Json::array();
};

// Must run before the rest of the plan is filled in: its success is what makes it valid to
// dereference the charge's net and the receipt's productId and netBase afterwards.
void requireEligibleLines(TransactionContext& tx, const LandedPlan& plan) {
  const std::string currency = businessCurrency(tx);
  // Both currencies of each bill must equal the business currency, so no exchange rate enters the
  // split.
  const auto functional = [&](const BillLine& line) {
    return line.classified && line.currency == currency && line.baseCurrency == currency;
  };
  // The presence test comes first because the last condition dereferences net. Comparing the two
  // optionals also rejects a line whose base amount is missing, and zero or negative freight is
  // refused.
  const bool freight = plan.charge.purpose == "inward_freight" && plan.charge.net &&
                       plan.charge.net == plan.charge.netBase && *plan.charge.net > 0;
  const bool merchandise = plan.receipt.purpose == "merchandise" &&
                           plan.receipt.productId.has_value() && plan.receipt.netBase.has_value();
  if (!functional(plan.charge) || !functional(plan.receipt) || !freight || !merchandise)
    refuse(kIneligible,
           "Allocation needs eligible functional-currency freight and merchandise components");
}

// The receipt's layer, its evidence and the issues it served up to the freight date.
void readReceiptEvidence(TransactionContext& tx, LandedPlan& plan) {
  const auto layer = tx.getFirstAsync(
      "SELECT layer.id, coalesce(layer.location_id, 0) AS location_id, layer.received_qty, "
      "layer.base_total_cost_minor, layer.base_cost_status, coalesce(layer.base_currency, '') AS "
      "base_currency, product.sync_id AS product_sync_id, location.sync_id AS location_sync_id "
      "FROM inventory_receipt_layers AS layer JOIN products AS product ON product.id = "
      "layer.product_id LEFT JOIN locations AS location ON location.id = layer.location_id "
      "WHERE layer.source_kind = 'bill' AND layer.source_id = ? AND layer.product_id = ? AND "
      "layer.source_event = 'purchase' ORDER BY layer.id LIMIT 1",
      {plan.receipt.billId, *plan.receipt.productId});
  if (!layer || textMember(*layer, "base_cost_status") != "known" ||
      layer->at("base_total_cost_minor").is_null() ||
      integerMember(*layer, "base_total_cost_minor") != *plan.receipt.netBase ||
      textMember(*layer, "base_currency") != plan.currency ||
      layer->at("location_sync_id").is_null())
    refuse(kEvidence,
           "Original receipt layer and acquisition cost must reconcile before allocation");
  plan.productId = *plan.receipt.productId;
  plan.locationId = integerMember(*layer, "location_id");
  plan.productSyncId = textMember(*layer, "product_sync_id");
  plan.locationSyncId = textMember(*layer, "location_sync_id");
  plan.receivedQty = Quantity::fromNumber(layer->at("received_qty").get<double>());
  plan.receiptCost = integerMember(*layer, "base_total_cost_minor");
  // Per source, in the order the layer served them; summed here, exactly.
  std::vector<std::pair<std::string, int64_t>> sources;
  std::map<std::pair<std::string, int64_t>, Quantity> bySource;
  Quantity issued;
  for (const Json& row : tx.getAllAsync(
           "SELECT source_kind, coalesce(source_id, 0) AS source_id, quantity "
           "FROM inventory_issue_allocations WHERE layer_id = ? AND substr(effective_at, 1, 10) "
           "<= ? ORDER BY id",
           {integerMember(*layer, "id"), plan.charge.date})) {
    const std::pair<std::string, int64_t> source{textMember(row, "source_kind"),
                                                 integerMember(row, "source_id")};
    const Quantity quantity = Quantity::fromNumber(row.at("quantity").get<double>());
    const auto [at, inserted] = bySource.emplace(source, quantity);
    if (inserted)
      sources.push_back(source);
    else
      at->second += quantity;
    issued += quantity;
  }
  for (const auto& source : sources)
    plan.issues.push_back({{"sourceKind", source.first},
                           {"sourceId", source.second},
                           {"quantity", bySource.at(source).toNumber()}});
  const Quantity onHand = plan.receivedQty - issued;
  if (onHand.toNumber() < -kStockTolerance)
    refuse(kEvidence, "Landed cost receipt quantity does not reconcile");
  plan.onHandQty = onHand.sign() <= 0 ? Quantity() : onHand;
}

// Looks at the product and location as a whole, whatever the adjustment's date or receipt. A
// posted adjustment stops counting once another row names it in reversal_sync_id.
bool writeDownInForce(TransactionContext& tx, const LandedPlan& plan) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS found FROM inventory_value_adjustments AS adjustment WHERE "
          "adjustment.product_sync_id = ? AND adjustment.location_sync_id = ? AND "
          "adjustment.state = 'posted' AND NOT EXISTS (SELECT 1 FROM "
          "inventory_value_adjustments AS reversal WHERE reversal.reversal_sync_id = "
          "adjustment.sync_id) LIMIT 1",
          {plan.productSyncId, plan.locationSyncId})
      .has_value();
}

LandedPlan planLandedCost(TransactionContext& tx, const LandedCostRequest& request) {
  if (request.chargeLineNumber <= 0 || request.receiptLineNumber <= 0)
    refuse(kIneligible, "Allocation needs the carrier and merchandise bill line numbers");
  LandedPlan plan;
  const auto charge = billLine(tx, request.chargeBillSyncId, request.chargeLineNumber);
  const auto receipt = billLine(tx, request.receiptBillSyncId, request.receiptLineNumber);
  if (!charge || !receipt || !charge->submitted || !receipt->submitted)
    refuse(kIneligible, "Both carrier and merchandise bills must be submitted");
  plan.charge = *charge;
  plan.receipt = *receipt;
  if (plan.receipt.date > plan.charge.date)
    refuse(kIneligible, "Inventory must be received by the carrier bill date");
  assertAccountingWriteAllowed(tx, {"inventory",
                                    {plan.receipt.date, plan.charge.date},
                                    "inventory_landed_cost:" + request.chargeBillSyncId + ":" +
                                        std::to_string(request.chargeLineNumber)});
  requireEligibleLines(tx, plan);
  plan.currency = plan.charge.currency;
  plan.amount = *plan.charge.net;
  readReceiptEvidence(tx, plan);
  if (writeDownInForce(tx, plan))
    refuse("landed_cost_correction",
           "Inventory adjustment requires reconciliation before applying landed cost");
  plan.onHandShare = plan.onHandQty.sign() > 0
                         ? takeInventoryCost(plan.amount, plan.onHandQty, plan.receivedQty)
                         : 0;
  plan.policySyncId = readInventoryPolicyOn(tx, plan.charge.date).syncId;
  return plan;
}

Json planJson(const LandedPlan& plan) {
  return {{"amountMinor", plan.amount},
          {"onHandMinor", plan.onHandShare},
          {"currency", plan.currency},
          {"basis",
           {{"productId", plan.productId},
            {"locationId", plan.locationId},
            {"receivedQty", plan.receivedQty.toNumber()},
            {"onHandQty", plan.onHandQty.toNumber()},
            {"receiptCostMinor", plan.receiptCost},
            {"effectiveOn", plan.charge.date},
            {"policySyncId", plan.policySyncId},
            {"issues", plan.issues}}}};
}

// Ends with a space because callers append their WHERE or ORDER BY directly. A column that
// landedRowJson reads has to be listed here too.
constexpr const char* kLandedColumns =
    "SELECT id, sync_id, charge_bill_sync_id, charge_line_number, receipt_bill_sync_id, "
    "receipt_line_number, receipt_item_id, product_sync_id, location_sync_id, policy_sync_id, "
    "effective_on, received_qty, on_hand_qty, amount_minor, receipt_cost_minor, on_hand_minor, "
    "sales_evidence_json, currency FROM inventory_landed_costs ";

// The issues are stored as JSON text and parsed back here, so callers receive an array and not a
// string.
Json landedRowJson(const Json& row) {
  return {{"id", row.at("id")},
          {"syncId", row.at("sync_id")},
          {"chargeBillSyncId", row.at("charge_bill_sync_id")},
          {"chargeLineNumber", row.at("charge_line_number")},
          {"receiptBillSyncId", row.at("receipt_bill_sync_id")},
          {"receiptLineNumber", row.at("receipt_line_number")},
          {"productSyncId", row.at("product_sync_id")},
          {"locationSyncId", row.at("location_sync_id")},
          {"policySyncId", row.at("policy_sync_id")},
          {"effectiveOn", row.at("effective_on")},
          {"receivedQty", row.at("received_qty")},
          {"onHandQty", row.at("on_hand_qty")},
          {"amountMinor", row.at("amount_minor")},
          {"receiptCostMinor", row.at("receipt_cost_minor")},
          {"onHandMinor", row.at("on_hand_minor")},
          {"issues", Json::parse(textMember(row, "sales_evidence_json"))},
          {"currency", row.at("currency")}};
}

}  // namespace

// Asks for no permission and does not look for an existing allocation of the freight line.
Json previewInventoryLandedCost(TransactionContext& tx, const LandedCostRequest& request) {
  return planJson(planLandedCost(tx, request));
}

Json allocateInventoryLandedCost(TransactionContext& tx, const DomainServices& services,
                                 const LandedCostRequest& request) {
  requirePermission(services, "bills", "update");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const auto existing = scoped.getFirstAsync(
        std::string(kLandedColumns) +
            "WHERE (charge_bill_sync_id = ? AND charge_line_number = ?) OR sync_id = ? LIMIT 1",
        {request.chargeBillSyncId, request.chargeLineNumber, request.syncId.value_or("")});
    if (existing) {
      const bool same =
          textMember(*existing, "charge_bill_sync_id") == request.chargeBillSyncId &&
          integerMember(*existing, "charge_line_number") == request.chargeLineNumber &&
          textMember(*existing, "receipt_bill_sync_id") == request.receiptBillSyncId &&
          integerMember(*existing, "receipt_line_number") == request.receiptLineNumber &&
          (!request.syncId || textMember(*existing, "sync_id") == *request.syncId);
      if (!same)
        refuse("identity_conflict",
               "This freight line is already allocated to another merchandise line");
      return landedRowJson(*existing);
    }
    const LandedPlan plan = planLandedCost(scoped, request);
    ensureClassifiedAccounts(scoped, {{false, "landed_cost_clearing"}}, services);
    const std::string syncId =
        request.syncId.value_or(createSyncId("inventory-landed-cost", *services.clock));
    const int64_t id =
        scoped
            .runAsync(
                "INSERT INTO inventory_landed_costs (sync_id, charge_bill_sync_id, "
                "charge_line_number, receipt_bill_sync_id, receipt_line_number, receipt_item_id, "
                "product_sync_id, location_sync_id, policy_sync_id, effective_on, received_qty, "
                "on_hand_qty, amount_minor, receipt_cost_minor, on_hand_minor, "
                "sales_evidence_json, currency) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {syncId, request.chargeBillSyncId, request.chargeLineNumber,
                 request.receiptBillSyncId, request.receiptLineNumber, plan.receipt.itemId,
                 plan.productSyncId, plan.locationSyncId, plan.policySyncId, plan.charge.date,
                 plan.receivedQty.toNumber(), plan.onHandQty.toNumber(), plan.amount,
                 plan.receiptCost, plan.onHandShare, plan.issues.dump(), plan.currency})
            .lastInsertRowId;
    rebuildProductValuation(scoped, {plan.productId}, ValuationMode::PreventIncrease,
                            services.stockAlerts);
    if (services.audit != nullptr)
      services.audit->record(scoped,
                             {"inventory-landed-costs",
                              "create",
                              syncId,
                              {{"amountMinor", plan.amount}, {"onHandMinor", plan.onHandShare}}});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "inventory-landed-costs", syncId);
    return landedRowJson(*scoped.getFirstAsync(std::string(kLandedColumns) + "WHERE id = ?", {id}));
  });
}

Json listInventoryLandedCosts(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(std::string(kLandedColumns) + "ORDER BY id DESC"))
    rows.push_back(landedRowJson(row));
  return rows;
}

std::vector<StockFact> readLandedCharges(TransactionContext& tx,
                                         const std::set<int64_t>& productIds) {
  std::vector<StockFact> facts;
  if (productIds.empty())
    return facts;
  for (const Json& row : tx.getAllAsync(
           "SELECT charge.id, product.id AS product_id, location.id AS location_id, "
           "coalesce(bill.id, 0) AS receipt_bill_id, charge.policy_sync_id, charge.effective_on, "
           "charge.received_qty, charge.on_hand_qty, charge.amount_minor, "
           "charge.receipt_cost_minor, charge.on_hand_minor, charge.currency "
           "FROM inventory_landed_costs AS charge JOIN products AS product ON product.sync_id = "
           "charge.product_sync_id JOIN locations AS location ON location.sync_id = "
           "charge.location_sync_id LEFT JOIN bills AS bill ON bill.sync_id = "
           "charge.receipt_bill_sync_id WHERE product.id IN (" +
           idList(productIds) + ")")) {
    const std::string effectiveOn = textMember(row, "effective_on");
    if (readInventoryPolicyOn(tx, effectiveOn).syncId != textMember(row, "policy_sync_id"))
      refuse(kEvidence,
             "Landed-cost sale evidence changed or requires a supported allocation correction");
    StockFact fact;
    fact.productId = integerMember(row, "product_id");
    fact.locationId = integerMember(row, "location_id");
    fact.eventKind = "landed_charge";
    fact.sourceKind = "landed_cost";
    fact.sourceId = integerMember(row, "id");
    fact.baseCurrency = textMember(row, "currency");
    fact.effectiveAt = effectiveOn;
    StockOrderFacts order;
    order.eventKind = fact.eventKind;
    order.businessDate = effectiveOn;
    order.orderKey = rowOrderKey(fact.sourceId);
    fact.sortKey = stockSortKey(order);
    LandedCharge charge;
    charge.id = fact.sourceId;
    charge.receiptBillId = integerMember(row, "receipt_bill_id");
    charge.receivedQty = Quantity::fromNumber(row.at("received_qty").get<double>());
    charge.onHandQty = Quantity::fromNumber(row.at("on_hand_qty").get<double>());
    charge.receiptCost = integerMember(row, "receipt_cost_minor");
    charge.amount = integerMember(row, "amount_minor");
    charge.onHandShare = integerMember(row, "on_hand_minor");
    charge.currency = fact.baseCurrency;
    fact.landed = charge;
    facts.push_back(std::move(fact));
  }
  std::sort(facts.begin(), facts.end(),
            [](const StockFact& a, const StockFact& b) { return a.sortKey < b.sortKey; });
  return facts;
}

// Both lists must already be sorted by sortKey; neither is sorted here, and without charges the
// movements come back as given. On equal keys std::merge places the movement before the charge.
// Elements are moved out of the two parameters, which are not used afterwards.
std::vector<StockFact> mergeInStockOrder(std::vector<StockFact> movements,
                                         std::vector<StockFact> charges) {
  if (charges.empty())
    return movements;
  std::vector<StockFact> merged;
  merged.reserve(movements.size() + charges.size());
  std::merge(std::make_move_iterator(movements.begin()), std::make_move_iterator(movements.end()),
             std::make_move_iterator(charges.begin()), std::make_move_iterator(charges.end()),
             std::back_inserter(merged),
             [](const StockFact& a, const StockFact& b) { return a.sortKey < b.sortKey; });
  return merged;
}

// A charge effective on the date itself counts. The comparison is textual, so date must have the
// same year-month-day form as effective_on.
bool hasLandedChargeFrom(TransactionContext& tx, int64_t productId, const std::string& date) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS found FROM inventory_landed_costs AS charge JOIN products AS product ON "
          "product.sync_id = charge.product_sync_id WHERE product.id = ? AND "
          "charge.effective_on >= ? LIMIT 1",
          {productId, date})
      .has_value();
}

}  // namespace kestrova::app
