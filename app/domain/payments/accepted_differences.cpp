#include "app/domain/payments/accepted_differences.h"

#include "app/domain/money/money.h"
#include "app/domain/payments/payment_allocations.h"
#include "app/domain/payments/payment_journal.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/payments.h"

namespace kestrova::app {
namespace {

// A submitted, live document of a kind that settles by payments. A review also takes a saved cash
// draft, whose difference is then accepted when it is first submitted.
SettlementDocument requireSettleableDocument(TransactionContext& tx, const std::string& kind,
                                             int64_t id, bool cashDraftAllowed = false) {
  // An unknown kind has no table to read from, so it is refused before the lookup.
  if (!settlementDocumentTable(kind))
    throw PaymentError("allocation.ineligible");
  const std::optional<SettlementDocument> document = readSettlementDocument(tx, kind, id);
  // A cash draft is let through ahead of the docstatus test, which it would fail. Only the review
  // asks for this; acceptSettlementDifference keeps the default and refuses drafts.
  if (document && cashDraftAllowed && document->isCashDraft())
    return *document;
  if (!document || document->docstatus != 1 || document->archived || document->cancelled)
    throw PaymentError("allocation.ineligible");
  return *document;
}

SettlementTarget targetOf(TransactionContext& tx, const SettlementDocument& document) {
  // Within one currency the rate is exactly 1, and the stored rate text is not parsed.
  const Ratio rate = document.currency == document.baseCurrency
                         ? Ratio{1, 1}
                         : decimalRatio(document.exchangeRate);
  // A cash document is settled anew by its own payments, so its target is the full total. A credit
  // document offers only what earlier allocations left open.
  if (document.isSubmittedCash() || document.isCashDraft())
    return {document.currency, document.baseCurrency, rate, document.totalUnits,
            document.totalBaseUnits};
  const OpenBalance open = documentOpenBalance(tx, document);
  return {document.currency, document.baseCurrency, rate, open.units, open.baseUnits};
}

SettlementReviewKeys reviewKeys(const SettlementDocument& document,
                                const std::vector<CashTender>& tenders) {
  // Document, issue day and tenders identify what was reviewed. A change to how these are built
  // makes an acceptance given earlier fail to match.
  return settlementReviewKeys(document.kind + ":" + document.syncId,
                              document.issuedAt.substr(0, 10), tenders);
}

PaymentInput tenderPayment(const SettlementDocument& document, const CashTender& tender,
                           const std::string& groupSyncId, size_t ordinal, size_t size,
                           const std::string& paidAt) {
  PaymentInput input;
  input.partyId = document.partyId;
  input.moneyAccountId = tender.moneyAccountId;
  input.direction = document.settlingDirection();
  input.amount = moneyToDecimalString(moneyFromUnits(tender.amountUnits, tender.currency));
  input.currency = tender.currency;
  input.baseCurrency = document.baseCurrency;
  // The tenders are in the base currency, so no conversion applies to the payment itself.
  input.exchangeRate = "1";
  input.paymentMethod = tender.method;
  input.paidAt = paidAt;
  input.referenceKind = document.kind;
  input.referenceId = document.id;
  input.receiptGroupSyncId = groupSyncId;
  // Ordinals start at 0 and the size is the number of tenders. cancelOrdinaryPayment later
  // compares that size with the payments present in the group.
  input.receiptGroupOrdinal = static_cast<int64_t>(ordinal);
  input.receiptGroupSize = static_cast<int64_t>(size);
  return input;
}

// One tender's payment allocated in full to the credit document for the units the accepted plan
// gave it, its base values planned from what is still open.
PaymentAllocation acceptedAllocation(const SettlementDocument& document,
                                     const SettlementTarget& target, const Payment& payment,
                                     const TenderSettlementRow& row, const OpenBalance& open) {
  AllocationPlan plan;
  // The planner is used only when this tender still has document units to settle. A tender that
  // comes after the document is fully covered takes the other branch.
  if (row.allocatedUnits > 0) {
    AllocationPlanInput input;
    input.sign = 1;
    input.baseCurrency = document.baseCurrency;
    input.documentUnits = row.allocatedUnits;
    input.documentOpenUnits = open.units;
    input.documentOpenBaseUnits = open.baseUnits;
    input.documentRate = target.currentRate;
    input.paymentUnits = payment.amountUnits;
    // The payment was inserted just before and has no other allocation, so its open amount is its
    // whole amount.
    input.paymentOpenUnits = payment.amountUnits;
    input.paymentOpenBaseUnits = payment.baseAmountUnits;
    input.paymentRate = payment.rate();
    plan = planAllocation(input);
  } else {
    // Nothing left to settle: the whole payment is the accepted difference.
    plan.historicalPaymentBase = payment.baseAmountUnits;
    // With a payment worth 500 in base, both payment values and the rounding become 500, while the
    // document side settles nothing. The journal can then balance the payment against the rounding
    // account alone.
    plan.currentPaymentBase = payment.baseAmountUnits;
    plan.rounding = payment.baseAmountUnits;
  }
  PaymentAllocation allocation;
  allocation.paymentId = payment.id;
  allocation.targetKind = document.kind;
  allocation.targetId = document.id;
  allocation.partyId = document.partyId;
  allocation.targetCurrency = document.currency;
  allocation.allocatedTargetUnits = row.allocatedUnits;
  allocation.paymentCurrency = payment.currency;
  // The payment is used up whole, whatever the document units are. For 99.97 paid on 100.00 the
  // row holds 100.00 on the document side and 99.97 on the payment side.
  allocation.allocatedPaymentUnits = payment.amountUnits;
  allocation.targetBaseUnits = plan.historicalDocumentBase;
  allocation.paymentBaseUnits = plan.historicalPaymentBase;
  // The row has one exchange field, so the document and payment parts are summed. allocationFact
  // later reads the sum back as documentFx.
  allocation.fxGainLossBaseUnits = plan.documentFx + plan.paymentFx;
  allocation.settlementKind = "receivable";
  allocation.currentSettlementBaseUnits = plan.currentDocumentBase;
  allocation.roundingBaseUnits = plan.rounding;
  allocation.roundingTargetUnits = row.roundingUnits;
  // removeAllocation refuses an allocation that carries an adjustment kind, so this mark keeps it
  // from being removed singly.
  allocation.settlementAdjustmentKind = "accepted_difference";
  return allocation;
}

std::vector<int64_t> settleCreditDocument(TransactionContext& tx,
                                          const SettlementDocument& document,
                                          const std::vector<CashTender>& tenders,
                                          const SettlementAcceptance& acceptance,
                                          const DomainServices& services,
                                          const std::optional<std::string>& paidAtGiven) {
  if (document.paymentType != "credit" || !document.partyId)
    throw PaymentError("allocation.ineligible");
  checkDifferenceAcceptable(tx, document, tenders);
  const SettlementTarget target = targetOf(tx, document);
  if (target.openUnits <= 0)
    throw PaymentError("allocation.exceedsBalance");
  const TenderSettlementPlan plan = planAcceptedSettlement(
      target, settlementTenders(tenders), reviewKeys(document, tenders), acceptance);
  const std::string groupSyncId = createSyncId("receipt", *services.clock);
  const std::string paidAt = paidAtGiven.value_or(nowIso(services));
  const double rate = nearestDouble(target.currentRate);
  OpenBalance open{target.openUnits, target.openBaseUnits};
  std::vector<int64_t> paymentIds;
  for (size_t i = 0; i < tenders.size(); ++i) {
    const Payment payment = insertPaymentDeferringJournal(
        tx, tenderPayment(document, tenders[i], groupSyncId, i, tenders.size(), paidAt), services);
    const PaymentAllocation allocation =
        acceptedAllocation(document, target, payment, plan.rows[i], open);
    insertAllocationRow(tx, allocation, rate, services);
    open.units -= allocation.allocatedTargetUnits;
    open.baseUnits -= allocation.targetBaseUnits;
    paymentIds.push_back(payment.id);
  }
  for (const int64_t paymentId : paymentIds)
    postPaymentJournal(tx, paymentId);
  return paymentIds;
}

}  // namespace

SettlementReview reviewTenderSettlement(TransactionContext& tx, const std::string& kind, int64_t id,
                                        const std::vector<CashTender>& tenders) {
  const SettlementDocument document = requireSettleableDocument(tx, kind, id, true);
  const std::vector<CashTender> rated = withTenderRates(tx, document, tenders);
  return reviewSettlement(targetOf(tx, document), settlementTenders(rated),
                          reviewKeys(document, rated));
}

std::vector<int64_t> acceptSettlementDifference(TransactionContext& tx, const std::string& kind,
                                                int64_t id, const std::vector<CashTender>& tenders,
                                                const SettlementAcceptance& acceptance,
                                                const DomainServices& services,
                                                const std::optional<std::string>& paidAt) {
  requirePermission(services, "treasury.payments", "create");
  requirePermission(services, "treasury.payments", "allocate");
  std::vector<int64_t> paymentIds;
  tx.withSavepoint([&](TransactionContext& tx) {
    const SettlementDocument document = requireSettleableDocument(tx, kind, id);
    if (document.isSubmittedCash())
      paymentIds = settleCashDocument(tx, kind, id, tenders, services, acceptance).paymentIds;
    else
      paymentIds = settleCreditDocument(tx, document, tenders, acceptance, services, paidAt);
  });
  return paymentIds;
}

}  // namespace kestrova::app
