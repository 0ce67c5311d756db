// What the sell screen shows of a cart and of the tenders typed against it, computed here so that
// the screen shows money and never works it out itself. Both read only; they run inside the
// caller's transaction (summary) or on plain values (quote) and are thread-compatible.
#pragma once

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

// The cart content's figures: {subtotalMinor, discountMinor, totalMinor, lines: [{lineId,
// productSyncId, name (the product's name, "" when it is gone), amountMinor (price × quantity),
// netMinor (amount less the line's discount)}]}. Content is validated first
// (pos.checkout_invalid_content).
Json posCartSummary(TransactionContext& tx, const Json& content);

// The tenders against the content's total, with the change worked out: {totalMinor,
// tenderedMinor, remainingMinor (still to pay, ≥ 0), changeMinor (≥ 0), ready (the tenders pay
// the total exactly once the change is handed back), tenders: [{moneyAccountSyncId,
// tenderedMinor, changeMinor}]}. The change comes out of the last cash tender; when the cash
// tendered cannot cover it (a card paying more than is due) the answer is not ready.
// openingCash is the session's counted accounts (money_account_sync_id, account_kind); a tender
// on an account not among them, a repeated account or an amount that is not a safe non-negative
// count fails pos.checkout_invalid_terms.
Json quotePosTenders(const Json& content, const Json& tenders, const Json& openingCash);

}  // namespace kestrova::app
