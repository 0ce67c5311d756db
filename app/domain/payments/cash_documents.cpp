#include "app/domain/payments/cash_documents.h"

#include <algorithm>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/ledger/posting_rules.h"
#include "app/domain/money/exchange_rate_store.h"
#include "app/domain/money/money.h"
#include "app/domain/payments/money_accounts.h"
#include "app/domain/payments/payment_allocations.h"
#include "app/domain/payments/payment_journal.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/payments.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "app/domain/payments/settlement_documents.h"
#include "app/platform/database/sql_rows.h"
#include "base/js_number.h"

namespace kestrova::app {
namespace {

std::optional<SettlementDocument> submittedCashDocument(TransactionContext& tx,
                                                        const std::string& kind, int64_t id) {
  // Tested before the read, so a kind without a settlement table gives nullopt, the same answer as
  // a missing or unsubmitted document.
  if (!settlementDocumentTable(kind))
    return std::nullopt;
  std::optional<SettlementDocument> document = readSettlementDocument(tx, kind, id);
  if (!document || !document->isSubmittedCash())
    return std::nullopt;
  return document;
}

// Payments are found by their reference to the document, not through allocations. Voiding changes
// the status, so a replaced payment drops out of this list and no longer counts towards the
// settlement. The list is complete before it is returned, so callers may update the rows while
// looping over it.
std::vector<Payment> referencingPayments(TransactionContext& tx, const SettlementDocument& doc) {
  std::vector<Payment> payments;
  for (const Json& row :
       tx.getAllAsync("SELECT id FROM payments WHERE reference_kind = ? AND reference_id = ? "
                      "AND status = 'posted' AND archived_at IS NULL AND docstatus = 1 ORDER BY id",
                      {doc.kind, doc.id}))
    payments.push_back(requirePayment(tx, integerMember(row, "id")));
  return payments;
}

// The single active allocation that makes a payment a settlement row of the document, if the
// payment qualifies.
std::optional<PaymentAllocation> settlementRow(TransactionContext& tx,
                                               const SettlementDocument& doc,
                                               const Payment& payment) {
  if (payment.direction != doc.settlingDirection() || payment.partyId != doc.partyId ||
      payment.treasuryItemId || payment.baseCurrency != doc.baseCurrency)
    return std::nullopt;
  const std::optional<MoneyAccount> account = findMoneyAccount(tx, payment.moneyAccountId);
  if (!account || account->currency != payment.currency)
    return std::nullopt;
  // A payment split over several allocations, or left with none, cannot be a settlement row,
  // because the whole payment must belong to this document.
  const std::vector<PaymentAllocation> allocations = activeAllocationsOfPayment(tx, payment.id);
  if (allocations.size() != 1)
    return std::nullopt;
  const PaymentAllocation& allocation = allocations.front();
  // The allocation must use up the payment in both its own and base currency, and its differences
  // must explain the base gap exactly. With sign 1, a payment base of 1005 and a target base of
  // 1000, exchange difference plus rounding must be 5; with sign -1 it must be -5.
  const bool matches = allocation.targetKind == doc.kind && allocation.targetId == doc.id &&
                       allocation.allocatedPaymentUnits == payment.amountUnits &&
                       allocation.paymentBaseUnits == payment.baseAmountUnits &&
                       allocation.targetCurrency == doc.currency &&
                       allocation.paymentCurrency == payment.currency &&
                       allocation.allocatedTargetUnits >= 0 && allocation.targetBaseUnits >= 0 &&
                       allocation.fxGainLossBaseUnits + allocation.roundingBaseUnits ==
                           doc.sign() * (payment.baseAmountUnits - allocation.targetBaseUnits);
  if (!matches)
    return std::nullopt;
  return allocation;
}

// The ids run parallel to settlement.payments, so a caller can ask whether a given payment is one
// of the rows.
struct SettlementRows {
  CashSettlement settlement;
  std::vector<int64_t> paymentIds;
};

// A payment that fails settlementRow is left out of the rows and sums, yet still makes the
// settlement incomplete. Without any payments both sums are 0, so only a document whose total and
// base total are zero counts as complete.
SettlementRows readRows(TransactionContext& tx, const SettlementDocument& doc) {
  SettlementRows rows;
  rows.settlement.baseCurrency = doc.baseCurrency;
  bool everyRowValid = true;
  int64_t documentUnits = 0, documentBase = 0;
  for (const Payment& payment : referencingPayments(tx, doc)) {
    const std::optional<PaymentAllocation> allocation = settlementRow(tx, doc, payment);
    if (!allocation) {
      everyRowValid = false;
      continue;
    }
    const MoneyAccount account = requireMoneyAccount(tx, payment.moneyAccountId);
    CashSettlementPayment row;
    row.accountCode = moneyPostingRole(account.kind);
    row.moneyAccountId = account.id;
    row.amountUnits = payment.amountUnits;
    row.currency = payment.currency;
    row.baseUnits = payment.baseAmountUnits;
    row.baseCurrency = payment.baseCurrency;
    row.exchangeRate = payment.exchangeRate;
    row.realizedBaseDifference = allocation->fxGainLossBaseUnits;
    row.description = paymentText("journal.payment") + " " + payment.number;
    rows.settlement.payments.push_back(row);
    rows.settlement.roundingBaseUnits += allocation->roundingBaseUnits;
    rows.paymentIds.push_back(payment.id);
    documentUnits += allocation->allocatedTargetUnits;
    documentBase += allocation->targetBaseUnits;
  }
  // Both sums must match to the unit; there is no tolerance, which is why settle gives the last
  // row the remaining base amount.
  rows.settlement.complete =
      everyRowValid && documentUnits == doc.totalUnits && documentBase == doc.totalBaseUnits;
  return rows;
}

// Takes all payments returned by referencingPayments, including those settlementRow would turn
// down. Returns the voided ids in id order.
std::vector<int64_t> voidOwnedPayments(TransactionContext& tx, const SettlementDocument& doc,
                                       const DomainServices& services) {
  std::vector<int64_t> voided;
  const std::string now = nowIso(services);
  for (const Payment& payment : referencingPayments(tx, doc)) {
    tx.runAsync(
        "UPDATE payments SET status = 'voided', voided_at = ?1, updated_at = ?1 "
        "WHERE id = ?2",
        {now, payment.id});
    tx.runAsync(
        "UPDATE payment_allocations SET archived_at = ?1, updated_at = ?1 "
        "WHERE payment_id = ?2 AND archived_at IS NULL",
        {now, payment.id});
    // Runs after both updates, so the journal is worked out from a voided payment whose
    // allocations are already archived.
    postPaymentJournal(tx, payment.id);
    services.audit->record(tx, {"payments", "delete", payment.syncId, Json::object()});
    voided.push_back(payment.id);
  }
  return voided;
}

// A document in its base currency gets exactly 1/1, and its stored exchange rate is not read.
Ratio documentRate(const SettlementDocument& doc) {
  return doc.currency == doc.baseCurrency ? Ratio{1, 1} : decimalRatio(doc.exchangeRate);
}

// The document's rate as decimal text: the stored number's JavaScript text, which is the decimal
// the rate was entered or looked up as.
std::string documentRateText(const SettlementDocument& doc) {
  return doc.currency == doc.baseCurrency ? "1" : formatJsNumber(doc.exchangeRate);
}

PaymentInput tenderPayment(const SettlementDocument& doc, const CashTender& tender,
                           int64_t appliedUnits) {
  PaymentInput input;
  input.partyId = doc.partyId;
  input.moneyAccountId = tender.moneyAccountId;
  input.direction = doc.settlingDirection();
  input.amount = moneyToDecimalString(moneyFromUnits(appliedUnits, tender.currency));
  input.currency = tender.currency;
  input.baseCurrency = doc.baseCurrency;
  input.exchangeRate =
      tender.currency == doc.baseCurrency ? std::optional<std::string>("1") : tender.rate;
  input.exchangeQuote = tender.quote;
  input.paymentMethod = tender.method;
  input.paidAt = doc.issuedAt;
  input.referenceKind = doc.kind;
  input.referenceId = doc.id;
  return input;
}

CashDocumentSettlementResult settle(TransactionContext& tx, const SettlementDocument& doc,
                                    std::vector<CashTender> tenders, const DomainServices& services,
                                    const std::optional<SettlementAcceptance>& acceptance) {
  voidOwnedPayments(tx, doc, services);
  CashDocumentSettlementResult result;
  if (doc.totalUnits == 0)
    return result;
  if (tenders.empty())
    tenders.push_back(CashTender{std::nullopt, "cash", doc.currency, doc.totalUnits,
                                 documentRateText(doc), std::nullopt, false});
  tenders = withTenderRates(tx, doc, std::move(tenders));
  const Ratio rate = documentRate(doc);
  const SettlementTarget target{doc.currency, doc.baseCurrency, rate, doc.totalUnits,
                                doc.totalBaseUnits};
  if (acceptance)
    checkDifferenceAcceptable(tx, doc, tenders);
  const TenderSettlementPlan plan =
      acceptance ? planAcceptedSettlement(target, settlementTenders(tenders),
                                          settlementReviewKeys(doc.kind + ":" + doc.syncId,
                                                               doc.issuedAt.substr(0, 10), tenders),
                                          *acceptance)
                 : planTenderSettlement(target, settlementTenders(tenders));
  if (plan.remainingUnits > 0)
    throw PaymentError("documents.cash_settlement_required");
  int64_t allocatedBase = 0, allocatedUnits = 0;
  for (size_t i = 0; i < tenders.size(); ++i) {
    const TenderSettlementRow& row = plan.rows[i];
    // More than the document's total (an accepted difference may leave the last row nothing).
    if (row.creditUnits > 0 || row.allocatedUnits < 0 || (row.allocatedUnits == 0 && !acceptance))
      throw PaymentError("paymentEntry.invalid");
    const Payment payment = insertPaymentDeferringJournal(
        tx, tenderPayment(doc, tenders[i], row.appliedUnits), services, PaymentOwner::CashDocument);
    allocatedUnits += row.allocatedUnits;
    // The last row takes the rest of the base total, so the rows add up to it exactly.
    const int64_t documentBase = allocatedUnits == doc.totalUnits
                                     ? doc.totalBaseUnits - allocatedBase
                                     : convertUnits(row.allocatedUnits, rate, doc.baseCurrency);
    allocatedBase += documentBase;
    PaymentAllocation allocation;
    allocation.paymentId = payment.id;
    allocation.targetKind = doc.kind;
    allocation.targetId = doc.id;
    allocation.partyId = doc.partyId;
    allocation.targetCurrency = doc.currency;
    allocation.allocatedTargetUnits = row.allocatedUnits;
    allocation.paymentCurrency = payment.currency;
    allocation.allocatedPaymentUnits = payment.amountUnits;
    allocation.targetBaseUnits = documentBase;
    allocation.paymentBaseUnits = payment.baseAmountUnits;
    // Settled at the document's own moment: the whole base difference is conversion rounding.
    allocation.fxGainLossBaseUnits = 0;
    allocation.roundingBaseUnits = doc.sign() * (payment.baseAmountUnits - documentBase);
    allocation.settlementKind = "immediate";
    allocation.currentSettlementBaseUnits = documentBase;
    if (acceptance) {
      allocation.settlementAdjustmentKind = "accepted_difference";
      allocation.roundingTargetUnits = row.roundingUnits;
    }
    result.allocationIds.push_back(
        insertAllocationRow(tx, allocation, nearestDouble(rate), services));
    result.paymentIds.push_back(payment.id);
  }
  for (const int64_t paymentId : result.paymentIds)
    postPaymentJournal(tx, paymentId);  // a complete cash document carries its payments
  return result;
}

}  // namespace

std::vector<CashTender> withTenderRates(TransactionContext& tx, const SettlementDocument& doc,
                                        std::vector<CashTender> tenders) {
  for (CashTender& tender : tenders) {
    if (tender.rate || tender.quote)
      continue;
    if (tender.currency == doc.baseCurrency)
      tender.rate = "1";
    else if (tender.currency == doc.currency)
      tender.rate = documentRateText(doc);
    else
      tender.quote =
          requireRateQuoteOnFile(tender.currency, doc.baseCurrency, doc.issuedAt.substr(0, 10), tx);
  }
  return tenders;
}

std::vector<SettlementTender> settlementTenders(const std::vector<CashTender>& tenders) {
  std::vector<SettlementTender> result;
  for (const CashTender& tender : tenders) {
    Ratio rate;
    try {
      if (!tender.rate && !tender.quote)
        throw PaymentError("paymentEntry.invalid");
      rate = exchangeQuoteRate(tender.quote, tender.rate ? decimalRatio(*tender.rate) : Ratio{});
    } catch (const std::exception&) {
      throw PaymentError("paymentEntry.invalid");
    }
    result.push_back({tender.amountUnits, tender.currency, rate, tender.settlesRemainder});
  }
  return result;
}

// A tender without an account is identified by method and currency, for example
// "default:cash:EUR", and a missing quote becomes an empty string.
SettlementReviewKeys settlementReviewKeys(const std::string& targetKey, const std::string& date,
                                          const std::vector<CashTender>& tenders) {
  SettlementReviewKeys keys{targetKey, date, {}};
  for (const CashTender& tender : tenders)
    keys.tenders.push_back({tender.moneyAccountId
                                ? std::to_string(*tender.moneyAccountId)
                                : "default:" + tender.method + ":" + tender.currency,
                            tender.method, tender.quote ? tender.quote->value : std::string()});
  return keys;
}

void checkDifferenceAcceptable(TransactionContext& tx, const SettlementDocument& doc,
                               const std::vector<CashTender>& tenders) {
  // all_of is true for an empty list, hence the separate test for empty tenders below.
  const bool baseTenders = std::all_of(tenders.begin(), tenders.end(), [&](const CashTender& t) {
    return t.currency == doc.baseCurrency;
  });
  if (doc.settlingDirection() != "inflow" || !baseTenders || tenders.empty())
    throw PaymentError("allocation.ineligible");
  // An exception and an empty result both end in the same roundingUnavailable refusal.
  std::optional<int64_t> rounding;
  try {
    rounding = seedSettlementRoundingAccount(tx);
  } catch (const std::exception&) {
    rounding.reset();
  }
  if (!rounding)
    throw PaymentError("paymentEntry.roundingUnavailable");
}

// The permission is checked before anything is written. Voids, new payments, allocations and
// journals share one savepoint, so a refusal midway does not leave the document half settled.
CashDocumentSettlementResult settleCashDocument(
    TransactionContext& tx, const std::string& kind, int64_t id,
    const std::vector<CashTender>& tenders, const DomainServices& services,
    const std::optional<SettlementAcceptance>& acceptance) {
  requirePermission(services, "treasury.payments", "create");
  CashDocumentSettlementResult result;
  tx.withSavepoint([&](TransactionContext& tx) {
    const std::optional<SettlementDocument> doc = submittedCashDocument(tx, kind, id);
    if (!doc)
      throw PaymentError("documents.notCashDocument");
    result = settle(tx, *doc, tenders, services, acceptance);
    // Follows settle so that the rebuilt posting can see the new payments. Kinds without a
    // standard posting rule are skipped.
    if (standardPostingRules().find(kind) != nullptr)
      rebuildPostingForSource(tx, kind, id);
  });
  return result;
}

// Reads the document without requiring it to be submitted cash, so payments can still be released
// after it has left that state. A missing document gives an empty list, and the document's own
// posting is not rebuilt here.
std::vector<int64_t> releaseCashDocumentPayments(TransactionContext& tx, const std::string& kind,
                                                 int64_t id, const DomainServices& services) {
  std::vector<int64_t> voided;
  tx.withSavepoint([&](TransactionContext& tx) {
    const std::optional<SettlementDocument> doc = readSettlementDocument(tx, kind, id);
    if (doc)
      voided = voidOwnedPayments(tx, *doc, services);
  });
  return voided;
}

// Nullopt means that this is not a submitted cash document; an unsettled one returns a settlement
// with complete set to false.
std::optional<CashSettlement> readCashSettlement(TransactionContext& tx, const std::string& kind,
                                                 int64_t id) {
  const std::optional<SettlementDocument> doc = submittedCashDocument(tx, kind, id);
  if (!doc)
    return std::nullopt;
  return readRows(tx, *doc).settlement;
}

// Passes silently for anything that is not a submitted cash document.
void assertCashDocumentSettled(TransactionContext& tx, const std::string& kind, int64_t id) {
  const std::optional<CashSettlement> settlement = readCashSettlement(tx, kind, id);
  if (settlement && !settlement->complete)
    throw PaymentError("documents.cash_settlement_required");
}

// Ownership depends on the whole document: one invalid referencing payment or a sum that is off
// makes the settlement incomplete, and then none of its payments count as owned.
bool isOwnedByCompleteCashDocument(TransactionContext& tx, const Payment& payment) {
  if (!payment.referenceKind || !payment.referenceId)
    return false;
  const std::optional<SettlementDocument> doc =
      submittedCashDocument(tx, *payment.referenceKind, *payment.referenceId);
  if (!doc)
    return false;
  const SettlementRows rows = readRows(tx, *doc);
  return rows.settlement.complete && std::find(rows.paymentIds.begin(), rows.paymentIds.end(),
                                               payment.id) != rows.paymentIds.end();
}

std::optional<CashSettlement> PaymentCashDocumentSettlements::settlementOf(
    TransactionContext& tx, std::string_view sourceKind, int64_t sourceId) {
  return readCashSettlement(tx, std::string(sourceKind), sourceId);
}

// One shared instance, created on first use and valid until the program ends, so callers may keep
// the reference.
CashDocumentSettlements& standardCashDocumentSettlements() {
  static PaymentCashDocumentSettlements settlements;
  return settlements;
}

}  // namespace kestrova::app
