// Accepting a settlement difference: tenders that do not convert exactly to what a document still
// owes settle it in full when the user accepts the difference a review showed (a customer paying
// 99.97 on 100.00). The difference is posted to the settlement rounding account ("Payment
// settlement difference"), never to realised exchange.
//
// Only documents settled by inflows (invoices, debit notes) with tenders in the base currency.
// A cash document is settled again by its own payments (cash_documents.h); a credit document gets
// one new payment per tender, the tenders forming one combined receipt, each payment allocated in
// full to the document as an accepted difference: each tender settles its document value, the last
// whatever remains.
//
// Functions take the caller's transaction (safe from its thread only) and write in one savepoint.
// Failures: PaymentError (paymentEntry.acceptanceChanged when the review changed,
// allocation.ineligible, allocation.exceedsBalance, paymentEntry.roundingUnavailable,
// paymentEntry.invalid, documents.notCashDocument and the tender texts), PermissionDeniedError,
// posting refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/payments/cash_documents.h"
#include "app/domain/payments/settlement_arithmetic.h"

namespace kestrova::app {

// What the tenders leave on the document's open balance (its whole total for a cash document) and
// the snapshot to accept it with. Reads only. A saved cash draft may be reviewed too: the draft is
// then submitted with the acceptance in its input (document_cash_settlement.h).
SettlementReview reviewTenderSettlement(TransactionContext& tx, const std::string& kind, int64_t id,
                                        const std::vector<CashTender>& tenders);

// Permissions treasury.payments.create and treasury.payments.allocate. Returns the new payments.
// A credit document's payments are paid at paidAt (the instant or date the person entered), now
// without it; a cash document's follow the document.
std::vector<int64_t> acceptSettlementDifference(
    TransactionContext& tx, const std::string& kind, int64_t id,
    const std::vector<CashTender>& tenders, const SettlementAcceptance& acceptance,
    const DomainServices& services, const std::optional<std::string>& paidAt = std::nullopt);

}  // namespace kestrova::app
