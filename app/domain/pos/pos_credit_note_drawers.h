// Cash refunds of ordinary credit notes (issued outside the till) paid from a drawer: a refund
// paid from a cash account that exactly one open session counted at its opening is recorded
// against that session, so the drawer's expected cash and reconciliation count it. A credit note
// written by a return at the till is the return's own and is left alone.
//
// A refund is an outflow payment that names the note as its reference or is allocated to it; it
// counts while it is posted and not archived, so voiding or archiving it later takes it out of
// the drawer again (its session is reconciled, which a closed session records as a cash revision).
//
// All functions run inside the caller's transaction. Failures: PosOperationError
// pos.drawer_ambiguous when the account is in more than one open session's opening cash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// Records the note's posted cash refunds not recorded yet and reconciles the sessions they
// landed in; a note against a sale of the till also records that sale's return evidence
// (pos_returns.h recordPosReturnEvidence). Returns the recorded rows (readCreditNoteDrawers).
Json captureCreditNoteDrawers(TransactionContext& tx, int64_t creditNoteId);
// After a payment was written, submitted, voided, archived or allocated: captures the drawer
// refunds of every ordinary credit note the payment refunds, and reconciles the sessions that
// already hold the payment. Returns the payment's drawer rows.
Json applyCreditNoteDrawers(TransactionContext& tx, int64_t paymentId);
// [{paymentId, creditNoteId, sessionId}] of the note, by payment.
Json readCreditNoteDrawers(TransactionContext& tx, int64_t creditNoteId);
// The refunds that count in the session's drawer, by payment: [{paymentId, creditNoteId,
// creditNoteSyncId, creditNoteNumber, moneyAccountSyncId, currency, amountMinor, paidAt}].
Json readCreditNoteDrawerSessions(TransactionContext& tx, int64_t sessionId);
// The sorted sync ids of the credit notes refunded from the session's drawer.
std::vector<std::string> readPosDrawerCreditIds(TransactionContext& tx, int64_t sessionId);

}  // namespace kestrova::app
