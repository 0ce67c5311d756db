// The payments of point-of-sale sales and returns, written from the projection plan their
// execution stored (pos_sales.projection_plan, pos_returns.projection_plan) so that the money side
// of a sale can be replayed from its facts.
//
// A payment plan (one per tender of a sale, one per payout of a return):
//   {moneyAccountId, partyId (or null), amount (decimal text in the payment currency), currency,
//    baseCurrency, exchangeRate (payment → base, decimal text), exchangeQuote ({value, inverse}
//    or null), method, paidAt, documentUnits (what the allocation settles of the document, in its
//    currency), roundingTargetUnits, adjustment (null, "accepted_difference" or
//    "accepted_difference_reversal"), roundingBaseUnits (a return's reversed accepted difference)}
// A sale's plan is {invoice, payments: [...]} with retainedMinor per payment; a return's
// {creditNote, plan, payouts: [...]}.
//
// Allocations are written at the document's own moment: the document part's base value is its
// share of the document's base total (the last payment taking what is left) and, for a sale, the
// whole difference to the payment's base value is conversion rounding; for a refund the
// difference between the original base share and what the refund is worth today is realised
// exchange, apart from a reversed accepted difference, which goes back to settlement rounding.
//
// Functions run inside the caller's transaction (its thread only) and take its savepoint: a
// failure leaves nothing of the payment. Failures: PaymentError paymentEntry.invalid for a plan
// that does not fit its sale or return, and the payments module's own refusals.
#pragma once

#include <cstdint>

#include "app/domain/store/domain_services.h"

namespace kestrova::app {

// The payment of one tender of the sale, its allocation to the sale's invoice and the drawer's
// retained amount (pos_sale_payments). The sale's invoice must be recorded on it. Returns the
// payment id. Its journal is posted by finalizePosSettlementRounding.
int64_t createPosPaymentProjection(TransactionContext& tx, int64_t saleId, size_t tenderIndex,
                                   const DomainServices& services);

// The last tender's allocation takes what the others left of the invoice's base total (its
// rounding following), the invoice must then be settled exactly in sale and base units, and the
// tenders' payment journals are posted.
void finalizePosSettlementRounding(TransactionContext& tx, int64_t saleId);

// The refund payment of one payout of the return (an outflow on the original account at the
// payout's rate) allocated to the return's credit note, its journal posted. The return's credit
// note must be recorded on it. Returns the payment id.
int64_t createPosRefundPaymentProjection(TransactionContext& tx, int64_t returnId,
                                         size_t payoutIndex, const DomainServices& services);

}  // namespace kestrova::app
