// Cash refunds of ordinary credit notes (issued outside the till) paid from a drawer: a refund
// paid from a cash account that exactly one open session counted at its opening is recorded
// against that session, so the drawer's expected cash and reconciliation count it. A credit note
// written by a return at the till is the return's own and is left alone.
//
// Failures: PosOperationError pos.drawer_ambiguous when the account is in more than one open
// session's opening cash.
#pragma once

#include <cstdint>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// Records the note's posted cash refunds not recorded yet and reconciles the sessions they
// landed in. Returns the recorded rows (readCreditNoteDrawers).
Json captureCreditNoteDrawers(TransactionContext& tx, int64_t creditNoteId);
// [{paymentId, creditNoteId, sessionId}] of the note, by payment.
Json readCreditNoteDrawers(TransactionContext& tx, int64_t creditNoteId);

}  // namespace kestrova::app
