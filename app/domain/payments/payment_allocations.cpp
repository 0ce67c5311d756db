#include "app/domain/payments/payment_allocations.h"

#include <cstdlib>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/payments/allocation_actions.h"
#include "app/domain/payments/payment_journal.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/payments.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "app/domain/payments/settlement_documents.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kAllocationColumns =
    "id, sync_id, payment_id, target_kind, target_id, party_id, target_currency, "
    "allocated_target_amount_minor, payment_currency, allocated_payment_amount_minor, "
    "target_base_amount_minor, payment_base_amount_minor, fx_gain_loss_base_amount_minor, "
    "settlement_kind, current_settlement_base_amount_minor, rounding_base_amount_minor, "
    "archived_at, effective_date, action_sync_id, settlement_adjustment_kind, "
    "rounding_target_amount_minor, credit_note_id, debit_note_id, note_basis_json";

PaymentAllocation allocationFromRow(const Json& row) {
  PaymentAllocation allocation;
  allocation.id = integerMember(row, "id");
  allocation.syncId = textMember(row, "sync_id");
  allocation.paymentId = row.at("payment_id").is_null() ? 0 : integerMember(row, "payment_id");
  allocation.targetKind = textMember(row, "target_kind");
  allocation.targetId = integerMember(row, "target_id");
  if (!row.at("party_id").is_null())
    allocation.partyId = integerMember(row, "party_id");
  allocation.targetCurrency = textMember(row, "target_currency");
  allocation.allocatedTargetUnits = integerMember(row, "allocated_target_amount_minor");
  allocation.paymentCurrency = textMember(row, "payment_currency");
  allocation.allocatedPaymentUnits = integerMember(row, "allocated_payment_amount_minor");
  allocation.targetBaseUnits = integerMember(row, "target_base_amount_minor");
  allocation.paymentBaseUnits = integerMember(row, "payment_base_amount_minor");
  allocation.fxGainLossBaseUnits = integerMember(row, "fx_gain_loss_base_amount_minor");
  allocation.settlementKind = textMember(row, "settlement_kind");
  if (!row.at("current_settlement_base_amount_minor").is_null())
    allocation.currentSettlementBaseUnits =
        integerMember(row, "current_settlement_base_amount_minor");
  allocation.roundingBaseUnits = integerMember(row, "rounding_base_amount_minor");
  allocation.archivedAt = optionalTextMember(row, "archived_at");
  allocation.effectiveDate = optionalTextMember(row, "effective_date");
  allocation.actionSyncId = optionalTextMember(row, "action_sync_id");
  allocation.settlementAdjustmentKind = optionalTextMember(row, "settlement_adjustment_kind");
  allocation.roundingTargetUnits = integerMember(row, "rounding_target_amount_minor");
  allocation.creditNoteId = optionalIntegerMember(row, "credit_note_id");
  allocation.debitNoteId = optionalIntegerMember(row, "debit_note_id");
  allocation.noteBasisJson = optionalTextMember(row, "note_basis_json");
  return allocation;
}

// Allocations matching a condition of our own (values bound), oldest first.
std::vector<PaymentAllocation> readAllocations(TransactionContext& tx, const std::string& where,
                                               const SqlParams& params) {
  std::vector<PaymentAllocation> allocations;
  // The condition becomes part of the SQL text, so it must be fixed text with placeholders, and
  // params must follow the order of its question marks. Ordering by id gives callers the order of
  // insertion.
  for (const Json& row :
       tx.getAllAsync(std::string("SELECT ") + kAllocationColumns +
                          " FROM payment_allocations WHERE " + where + " ORDER BY id",
                      params))
    allocations.push_back(allocationFromRow(row));
  return allocations;
}

// Returns the document as read for this check, so that the caller plans with the same state that
// was checked.
SettlementDocument eligibleDocument(TransactionContext& tx, const Payment& payment,
                                    const AllocationRequest& request) {
  const std::optional<SettlementDocument> document =
      readSettlementDocument(tx, request.targetKind, request.targetId);
  // The document must exist before its fields are read, which is why that test stands first. A
  // payment without a party is refused in its own right, apart from the comparison of the two
  // parties. Payments with a partyPostingTreatment or a treasury item cannot be allocated at all.
  // The shared base currency lets the base amounts of both sides be compared and subtracted.
  if (!document || document->docstatus != 1 || document->archived || document->cancelled ||
      !payment.isLive() || payment.partyPostingTreatment || payment.treasuryItemId ||
      document->settlingDirection() != payment.direction || !payment.partyId ||
      document->partyId != payment.partyId || document->baseCurrency != payment.baseCurrency)
    throw PaymentError("allocation.ineligible");
  // Tested after eligibility, so a cash document that also fails a test above reports
  // allocation.ineligible and not this error.
  if (document->paymentType == "cash")
    throw PaymentError("documents.cash_payment_owned");
  return *document;
}

Ratio documentSettlementRate(const SettlementDocument& document, const Payment& payment,
                             const AllocationRequest& request) {
  if (request.settlementRate)
    return *request.settlementRate;
  // This stands before the same-currency case: a base-currency document is worth exactly its own
  // units, whatever rate the payment carries.
  if (document.currency == document.baseCurrency)
    return Ratio{1, 1};
  // Both sides are then valued at one rate. For a EUR document recorded at 1.10 and a EUR payment
  // at 1.20, the settlement uses 1.20, and the recorded rate does not enter here.
  if (document.currency == payment.currency)
    return payment.rate();
  return decimalRatio(document.exchangeRate);
}

int64_t allocatedPaymentUnits(const SettlementDocument& document, const Payment& payment,
                              const AllocationRequest& request, const Ratio& documentRate) {
  // The conversion runs even when the request names a payment amount, because the same-currency
  // check below needs it for comparison.
  const int64_t computed = paymentUnitsForDocument(request.allocatedTargetUnits, document.currency,
                                                   documentRate, payment.currency, payment.rate());
  if (!request.allocatedPaymentUnits)
    return computed;
  // Within one currency no conversion can explain a difference: settling 5000 document units with
  // a stated 4990 payment units is refused. Across currencies the stated amount is accepted here,
  // and checkConversionRounding judges it after planning.
  if (document.currency == payment.currency && *request.allocatedPaymentUnits != computed)
    throw PaymentError("payments.sameCurrencyMismatch");
  return *request.allocatedPaymentUnits;
}

// A payment amount given by hand in another currency may differ from the converted document
// amount only by conversion rounding.
void checkConversionRounding(const SettlementDocument& document, const Payment& payment,
                             const AllocationPlan& plan, int64_t paymentUnits,
                             const Ratio& documentRate) {
  if (document.currency == payment.currency)
    return;
  // The two zeros fill the amount fields of the target; only its currencies and rate are given to
  // the bound calculation.
  const SettlementTarget target{document.currency, document.baseCurrency, documentRate, 0, 0};
  const SettlementTender tender{paymentUnits, payment.currency, payment.rate(), false};
  // plan.rounding can have either sign, so its size is what is compared with the bound. A
  // difference equal to the bound still passes.
  if (std::llabs(plan.rounding) > settlementRoundingBound(tender, target))
    throw PaymentError("payments.roundingNotConversion");
}

}  // namespace

AllocationRequest allocationRequest(int64_t paymentId, std::string targetKind, int64_t targetId,
                                    int64_t documentUnits) {
  AllocationRequest request;
  request.paymentId = paymentId;
  request.targetKind = std::move(targetKind);
  request.targetId = targetId;
  request.allocatedTargetUnits = documentUnits;
  return request;
}

std::vector<PaymentAllocation> activeAllocationsOfPayment(TransactionContext& tx,
                                                          int64_t paymentId) {
  return readAllocations(tx, "payment_id = ? AND archived_at IS NULL", {paymentId});
}

// There is no archived_at condition here, so an allocation that was already removed is found as
// well; callers must look at archivedAt.
std::optional<PaymentAllocation> findAllocation(TransactionContext& tx, int64_t allocationId) {
  std::vector<PaymentAllocation> found = readAllocations(tx, "id = ?", {allocationId});
  if (found.empty())
    return std::nullopt;
  return std::move(found.front());
}

// A row archived without a removing action drops out of this set, so the next posting of the
// payment moves its amount back to the party's account. A row closed by an action stays in, and
// the payment's original entry keeps its lines.
std::vector<PaymentAllocation> journalAllocationsOfPayment(TransactionContext& tx,
                                                           int64_t paymentId) {
  return readAllocations(tx,
                         "payment_id = ? AND action_sync_id IS NULL AND (archived_at IS NULL OR "
                         "removed_by_action_sync_id IS NOT NULL)",
                         {paymentId});
}

std::vector<PaymentAllocation> allocationsClosedBy(TransactionContext& tx,
                                                   const std::string& actionSyncId) {
  return readAllocations(tx, "removed_by_action_sync_id = ?", {actionSyncId});
}

std::vector<PaymentAllocation> activeAllocationsOfTarget(TransactionContext& tx,
                                                         const std::string& targetKind,
                                                         int64_t targetId) {
  return readAllocations(tx, "target_kind = ? AND target_id = ? AND archived_at IS NULL",
                         {targetKind, targetId});
}

int64_t insertAllocationRow(TransactionContext& tx, const PaymentAllocation& allocation,
                            const std::optional<double>& settlementRate,
                            const DomainServices& services) {
  const std::string syncId = createSyncId("pal", *services.clock);
  const int64_t id =
      tx.runAsync(
            "INSERT INTO payment_allocations (sync_id, payment_id, target_kind, target_id, "
            "party_id, target_currency, allocated_target_amount_minor, payment_currency, "
            "allocated_payment_amount_minor, target_base_amount_minor, "
            "payment_base_amount_minor, fx_gain_loss_base_amount_minor, settlement_kind, "
            "current_settlement_base_amount_minor, settlement_exchange_rate, "
            "rounding_base_amount_minor, settlement_adjustment_kind, action_sync_id, "
            "rounding_target_amount_minor, credit_note_id, debit_note_id, note_basis_json, "
            "effective_date) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "COALESCE(?, (SELECT substr(paid_at, 1, 10) FROM payments WHERE id = ?)))",
            {syncId,
             allocation.paymentId != 0 ? Json(allocation.paymentId) : Json(),
             allocation.targetKind,
             allocation.targetId,
             allocation.partyId ? Json(*allocation.partyId) : Json(),
             allocation.targetCurrency,
             allocation.allocatedTargetUnits,
             allocation.paymentCurrency,
             allocation.allocatedPaymentUnits,
             allocation.targetBaseUnits,
             allocation.paymentBaseUnits,
             allocation.fxGainLossBaseUnits,
             allocation.settlementKind,
             allocation.currentSettlementBaseUnits ? Json(*allocation.currentSettlementBaseUnits)
                                                   : Json(),
             settlementRate ? Json(*settlementRate) : Json(),
             allocation.roundingBaseUnits,
             catalog_rows::nullable(allocation.settlementAdjustmentKind),
             catalog_rows::nullable(allocation.actionSyncId),
             allocation.roundingTargetUnits,
             catalog_rows::nullable(allocation.creditNoteId),
             catalog_rows::nullable(allocation.debitNoteId),
             catalog_rows::nullable(allocation.noteBasisJson),
             catalog_rows::nullable(allocation.effectiveDate),
             allocation.paymentId})
          .lastInsertRowId;
  services.audit->record(
      tx, {"payment-allocations", "create", syncId, {{"paymentId", allocation.paymentId}}});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "payment-allocations", syncId);
  return id;
}

PlannedAllocation writePlannedAllocation(TransactionContext& tx, const Payment& payment,
                                         const AllocationRequest& request,
                                         const DomainServices& services,
                                         const std::optional<std::string>& actionSyncId,
                                         const std::optional<std::string>& effectiveDate) {
  const SettlementDocument document = eligibleDocument(tx, payment, request);
  const OpenBalance open = documentOpenBalance(tx, document);
  int64_t paidUnits = 0, paidBase = 0;
  for (const PaymentAllocation& existing : activeAllocationsOfPayment(tx, payment.id)) {
    paidUnits += existing.allocatedPaymentUnits;
    paidBase += existing.paymentBaseUnits;
  }
  const Ratio documentRate = documentSettlementRate(document, payment, request);
  const int64_t paymentUnits = allocatedPaymentUnits(document, payment, request, documentRate);
  AllocationPlanInput input;
  input.sign = payment.sign();
  input.baseCurrency = payment.baseCurrency;
  input.documentUnits = request.allocatedTargetUnits;
  input.documentOpenUnits = open.units;
  input.documentOpenBaseUnits = open.baseUnits;
  input.documentRate = documentRate;
  input.paymentUnits = paymentUnits;
  input.paymentOpenUnits = payment.amountUnits - paidUnits;
  input.paymentOpenBaseUnits = payment.baseAmountUnits - paidBase;
  input.paymentRate = payment.rate();
  const AllocationPlan plan = planAllocation(input);
  checkConversionRounding(document, payment, plan, paymentUnits, documentRate);

  PaymentAllocation allocation;
  allocation.paymentId = payment.id;
  allocation.targetKind = document.kind;
  allocation.targetId = document.id;
  allocation.partyId = payment.partyId;
  allocation.targetCurrency = document.currency;
  allocation.allocatedTargetUnits = request.allocatedTargetUnits;
  allocation.paymentCurrency = payment.currency;
  allocation.allocatedPaymentUnits = paymentUnits;
  allocation.targetBaseUnits = plan.historicalDocumentBase;
  allocation.paymentBaseUnits = plan.historicalPaymentBase;
  allocation.fxGainLossBaseUnits = plan.documentFx + plan.paymentFx;
  allocation.settlementKind = "receivable";
  allocation.currentSettlementBaseUnits = plan.currentDocumentBase;
  allocation.roundingBaseUnits = plan.rounding;
  allocation.actionSyncId = actionSyncId;
  allocation.effectiveDate = effectiveDate;
  const double rate = nearestDouble(documentRate);
  allocation.id = insertAllocationRow(tx, allocation, rate, services);
  allocation.syncId = textMember(
      *tx.getFirstAsync("SELECT sync_id FROM payment_allocations WHERE id = ?", {allocation.id}),
      "sync_id");
  return {
      allocation, plan, document, documentRate, input.paymentOpenUnits, input.paymentOpenBaseUnits,
      open};
}

PaymentAllocation createPaymentAllocation(TransactionContext& tx, const AllocationRequest& request,
                                          const DomainServices& services) {
  // saveAllocation returns the action and not the row, so the allocation is fetched by the sync id
  // of the action that wrote it.
  const AllocationAction action = saveAllocation(tx, request, {}, services);
  return requireAllocationWrittenBy(tx, action.syncId);
}

int64_t createAllocatedPayment(TransactionContext& tx, const PaymentInput& input,
                               const std::vector<AllocationTarget>& targets,
                               const DomainServices& services) {
  // Both permissions are checked before the savepoint opens, so a user who may create but not
  // allocate leaves no payment behind.
  requirePermission(services, "treasury.payments", "create");
  requirePermission(services, "treasury.payments", "allocate");
  int64_t id = 0;
  tx.withSavepoint([&](TransactionContext& tx) {
    Payment payment = insertPaymentDeferringJournal(tx, input, services);
    id = payment.id;
    // Each pass reads the active allocations again and so sees the rows of earlier passes: with a
    // payment of 10000 and a first target of 6000 in the same currency, the second is planned
    // against 4000. Passing no action id makes these rows part of the payment's own journal.
    for (const AllocationTarget& target : targets)
      writePlannedAllocation(tx, payment,
                             allocationRequest(payment.id, target.kind, target.id, target.units),
                             services, std::nullopt, std::nullopt);
    // Posting comes after the loop because the journal is built from the stored rows; posted
    // earlier, it would show the money as unapplied. With no targets the whole payment is posted
    // that way.
    postPaymentJournal(tx, payment.id);
  });
  return id;
}

void removePaymentAllocation(TransactionContext& tx, int64_t allocationId,
                             const DomainServices& services) {
  removeAllocation(tx, {allocationId, std::nullopt, std::nullopt, ""}, services);
}

}  // namespace kestrova::app
