#include "app/domain/payments/pos_payment_projections.h"

#include <gmpxx.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/money/exchange_quote.h"
#include "app/domain/money/ratio.h"
#include "app/domain/payments/payment_allocations.h"
#include "app/domain/payments/payment_journal.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/payments.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

[[noreturn]] void invalidProjectionPlan() {
  throw PaymentError("paymentEntry.invalid");
}

struct PosProjectedDocument {
  std::string kind;  // invoice or credit_note
  int64_t id = 0;
  std::optional<int64_t> partyId;
  std::string currency;
  std::string baseCurrency;
  Ratio rate;
  int64_t totalUnits = 0;
  int64_t totalBaseUnits = 0;
  bool cash = false;
};

PosProjectedDocument readProjectedDocument(TransactionContext& tx, const std::string& kind,
                                           int64_t id) {
  const char* sql =
      kind == "invoice"
          ? "SELECT id, customer_id AS party_id, currency, base_currency, exchange_rate, "
            "total_amount_minor, total_amount_base_minor, payment_type FROM invoices WHERE id = ?"
          : "SELECT id, customer_id AS party_id, currency, base_currency, exchange_rate, "
            "total_amount_minor, total_amount_base_minor, payment_type FROM credit_notes WHERE "
            "id = ?";
  const std::optional<Json> row = tx.getFirstAsync(sql, {id});
  if (!row)
    invalidProjectionPlan();
  PosProjectedDocument document;
  document.kind = kind;
  document.id = id;
  document.partyId = optionalIntegerMember(*row, "party_id");
  document.currency = textMember(*row, "currency");
  document.baseCurrency = textMember(*row, "base_currency");
  document.rate = document.currency == document.baseCurrency
                      ? Ratio{1, 1}
                      : decimalRatio(row->at("exchange_rate").get<double>());
  document.totalUnits = integerMember(*row, "total_amount_minor");
  document.totalBaseUnits = integerMember(*row, "total_amount_base_minor");
  document.cash = textMember(*row, "payment_type") == "cash";
  return document;
}

// The stored plan of a sale or return and the document it settles.
struct PosProjectionSource {
  Json plan;
  PosProjectedDocument document;
};

PosProjectionSource readProjectionSource(TransactionContext& tx, const char* table,
                                         const char* documentColumn, const std::string& kind,
                                         int64_t id) {
  const std::string sql = std::string("SELECT projection_plan, ") + documentColumn +
                          " AS document_id FROM " + table + " WHERE id = ?";
  const std::optional<Json> row = tx.getFirstAsync(sql, {id});
  if (!row || row->at("document_id").is_null() || !row->at("projection_plan").is_string())
    invalidProjectionPlan();
  Json plan = Json::parse(textMember(*row, "projection_plan"), nullptr, false);
  if (!plan.is_object())
    invalidProjectionPlan();
  return {std::move(plan), readProjectedDocument(tx, kind, integerMember(*row, "document_id"))};
}

const Json& projectedPaymentPlan(const Json& plan, const char* member, size_t index) {
  const auto list = plan.find(member);
  if (list == plan.end() || !list->is_array() || index >= list->size() ||
      !(*list)[index].is_object())
    invalidProjectionPlan();
  return (*list)[index];
}

PaymentInput projectedPaymentInput(const Json& entry, const PosProjectedDocument& document,
                                   const std::string& direction) {
  PaymentInput input;
  if (entry.contains("partyId") && !entry["partyId"].is_null())
    input.partyId = entry["partyId"].get<int64_t>();
  input.moneyAccountId = entry.at("moneyAccountId").get<int64_t>();
  input.direction = direction;
  input.amount = entry.at("amount").get<std::string>();
  input.currency = entry.at("currency").get<std::string>();
  input.baseCurrency = entry.at("baseCurrency").get<std::string>();
  input.exchangeRate = entry.at("exchangeRate").get<std::string>();
  input.exchangeQuote = exchangeQuoteFromJson(entry.value("exchangeQuote", Json()));
  input.paymentMethod = entry.at("method").get<std::string>();
  input.paidAt = entry.at("paidAt").get<std::string>();
  input.referenceKind = document.kind;
  input.referenceId = document.id;
  return input;
}

// What earlier payments of the plan already settle of the document, in its units and base.
struct ProjectedSettled {
  int64_t units = 0;
  int64_t baseUnits = 0;
};

ProjectedSettled projectedSettledSoFar(TransactionContext& tx,
                                       const PosProjectedDocument& document) {
  ProjectedSettled settled;
  for (const PaymentAllocation& allocation :
       activeAllocationsOfTarget(tx, document.kind, document.id)) {
    settled.units += allocation.allocatedTargetUnits;
    settled.baseUnits += allocation.targetBaseUnits;
  }
  return settled;
}

// An accepted difference and its reversal post to the settlement rounding account.
void requireRoundingAccount(TransactionContext& tx, const Json& entry) {
  if (!entry.contains("adjustment") || !entry["adjustment"].is_string())
    return;
  std::optional<int64_t> account;
  try {
    account = seedSettlementRoundingAccount(tx);
  } catch (const std::exception&) {
    account.reset();
  }
  if (!account)
    throw PaymentError("paymentEntry.roundingUnavailable");
}

PaymentAllocation projectedAllocation(const Payment& payment, const PosProjectedDocument& document,
                                      const Json& entry, int64_t documentUnits,
                                      int64_t targetBase) {
  PaymentAllocation allocation;
  allocation.paymentId = payment.id;
  allocation.targetKind = document.kind;
  allocation.targetId = document.id;
  allocation.partyId = document.partyId;
  allocation.targetCurrency = document.currency;
  allocation.allocatedTargetUnits = documentUnits;
  allocation.paymentCurrency = payment.currency;
  allocation.allocatedPaymentUnits = payment.amountUnits;
  allocation.targetBaseUnits = targetBase;
  allocation.paymentBaseUnits = payment.baseAmountUnits;
  allocation.settlementKind = document.cash ? "immediate" : "receivable";
  allocation.currentSettlementBaseUnits = targetBase;
  allocation.roundingTargetUnits = entry.value("roundingTargetUnits", int64_t{0});
  if (entry.contains("adjustment") && entry["adjustment"].is_string())
    allocation.settlementAdjustmentKind = entry["adjustment"].get<std::string>();
  return allocation;
}

}  // namespace

int64_t createPosPaymentProjection(TransactionContext& tx, int64_t saleId, size_t tenderIndex,
                                   const DomainServices& services) {
  int64_t paymentId = 0;
  tx.withSavepoint([&](TransactionContext& sp) {
    const PosProjectionSource source =
        readProjectionSource(sp, "pos_sales", "invoice_id", "invoice", saleId);
    const PosProjectedDocument& invoice = source.document;
    const Json& entry = projectedPaymentPlan(source.plan, "payments", tenderIndex);
    requireRoundingAccount(sp, entry);
    const Payment payment = insertPaymentDeferringJournal(
        sp, projectedPaymentInput(entry, invoice, "inflow"), services,
        invoice.cash ? PaymentOwner::CashDocument : PaymentOwner::None);
    const int64_t documentUnits = entry.at("documentUnits").get<int64_t>();
    if (documentUnits < 0)
      invalidProjectionPlan();
    // The document part at the invoice's own rate, never more than its base total still holds;
    // the last tender's part is settled by finalizePosSettlementRounding.
    const ProjectedSettled settled = projectedSettledSoFar(sp, invoice);
    const int64_t targetBase =
        std::min(invoice.totalBaseUnits - settled.baseUnits,
                 convertUnits(documentUnits, invoice.rate, invoice.baseCurrency));
    PaymentAllocation allocation =
        projectedAllocation(payment, invoice, entry, documentUnits, targetBase);
    // ProjectedSettled at the invoice's own moment and rate: the whole base difference is rounding.
    allocation.fxGainLossBaseUnits = 0;
    allocation.roundingBaseUnits = payment.baseAmountUnits - targetBase;
    insertAllocationRow(sp, allocation, nearestDouble(invoice.rate), services);
    sp.runAsync(
        "INSERT INTO pos_sale_payments (sale_id, payment_id, currency, money_account_id, "
        "retained_minor) VALUES (?, ?, ?, ?, ?)",
        {saleId, payment.id, payment.currency, payment.moneyAccountId,
         entry.value("retainedMinor", payment.amountUnits)});
    paymentId = payment.id;
  });
  return paymentId;
}

void finalizePosSettlementRounding(TransactionContext& tx, int64_t saleId) {
  tx.withSavepoint([&](TransactionContext& sp) {
    const PosProjectionSource source =
        readProjectionSource(sp, "pos_sales", "invoice_id", "invoice", saleId);
    const PosProjectedDocument& invoice = source.document;
    const std::vector<PaymentAllocation> allocations =
        activeAllocationsOfTarget(sp, invoice.kind, invoice.id);
    if (allocations.empty() || allocations.size() != source.plan.at("payments").size())
      invalidProjectionPlan();
    int64_t units = 0, earlierBase = 0;
    for (const PaymentAllocation& allocation : allocations)
      units += allocation.allocatedTargetUnits;
    for (size_t index = 0; index + 1 < allocations.size(); ++index)
      earlierBase += allocations[index].targetBaseUnits;
    const PaymentAllocation& last = allocations.back();
    const int64_t lastBase = invoice.totalBaseUnits - earlierBase;
    if (units != invoice.totalUnits || lastBase < 0)
      invalidProjectionPlan();
    sp.runAsync(
        "UPDATE payment_allocations SET target_base_amount_minor = ?1, "
        "current_settlement_base_amount_minor = ?1, rounding_base_amount_minor = ?2 WHERE id = ?3",
        {lastBase, last.paymentBaseUnits - lastBase, last.id});
    for (const PaymentAllocation& allocation : allocations)
      postPaymentJournal(sp, allocation.paymentId);
  });
}

int64_t createPosRefundPaymentProjection(TransactionContext& tx, int64_t returnId,
                                         size_t payoutIndex, const DomainServices& services) {
  int64_t paymentId = 0;
  tx.withSavepoint([&](TransactionContext& sp) {
    const PosProjectionSource source =
        readProjectionSource(sp, "pos_returns", "credit_note_id", "credit_note", returnId);
    const PosProjectedDocument& note = source.document;
    const Json& entry = projectedPaymentPlan(source.plan, "payouts", payoutIndex);
    requireRoundingAccount(sp, entry);
    const Payment payment =
        insertPaymentDeferringJournal(sp, projectedPaymentInput(entry, note, "outflow"), services,
                                      note.cash ? PaymentOwner::CashDocument : PaymentOwner::None);
    const int64_t documentUnits = entry.at("documentUnits").get<int64_t>();
    if (documentUnits <= 0 || note.totalUnits <= 0)
      invalidProjectionPlan();
    // The note's base total shared by the payouts' parts, cumulatively floored so that the parts
    // add up to it exactly.
    const ProjectedSettled settled = projectedSettledSoFar(sp, note);
    const bool last = payoutIndex + 1 == source.plan.at("payouts").size();
    const auto floored = [&](int64_t part) {
      mpz_class share = mpz_class(std::to_string(note.totalBaseUnits)) *
                        mpz_class(std::to_string(part)) /
                        mpz_class(std::to_string(note.totalUnits));
      return share.get_si();
    };
    const int64_t cumulative = settled.units + documentUnits;
    if (cumulative > note.totalUnits || (last && cumulative != note.totalUnits))
      invalidProjectionPlan();
    const int64_t targetBase =
        (last ? note.totalBaseUnits : floored(cumulative)) - settled.baseUnits;
    PaymentAllocation allocation =
        projectedAllocation(payment, note, entry, documentUnits, targetBase);
    // What the refund is worth today against the base the sale recorded: realised exchange,
    // except a reversed accepted difference, which returns to settlement rounding.
    allocation.roundingBaseUnits = entry.value("roundingBaseUnits", int64_t{0});
    allocation.fxGainLossBaseUnits =
        targetBase - payment.baseAmountUnits - allocation.roundingBaseUnits;
    insertAllocationRow(sp, allocation, nearestDouble(note.rate), services);
    if (!note.cash)
      postPaymentJournal(sp, payment.id);
    paymentId = payment.id;
  });
  return paymentId;
}

}  // namespace kestrova::app
