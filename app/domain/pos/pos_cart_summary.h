// What the sell screen shows of a cart and of the tenders typed against it, computed here so that
// the screen shows money and never works it out itself. Both read only; they run inside the
// caller's transaction (summary) or on plain values (quote) and are thread-compatible.
#pragma once

#include <string>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

// The cart content's figures: {subtotalMinor, discountMinor, totalMinor, lines: [{lineId,
// productSyncId, name (the product's name, "" when it is gone), amountMinor (price × quantity),
// netMinor (amount less the line's discount)}]}. Content is validated first
// (pos.checkout_invalid_content).
Json posCartSummary(TransactionContext& tx, const Json& content);

// The tenders against the content's total at the day's rates, with the change worked out:
// {totalMinor, currency (the sale's), tenderedMinor (the tenders' worth in the sale currency),
// remainingMinor (still to pay, >= 0), changeMinor (>= 0, sale currency), ready (the tenders pay
// the total exactly once the change is handed back), differenceOffered (not ready, but what the
// tenders in other currencies leave is a conversion difference the cashier may review and accept:
// pos-checkout.review), tenders: [{moneyAccountSyncId, currency, tenderedMinor, changeMinor (in
// the tender's currency), valueMinor (what it settles, sale currency)}], accounts: per counted
// account {moneyAccountSyncId, currency, dueMinor (the fewest units of its currency worth what
// the other tenders leave open; null without the day's rate, with missingRate), exact (that
// amount settles it exactly)}}. A tender is worth what the checkout settles it at
// (pos_settlement.h). The change comes out of the last cash tender, in its currency; when the cash
// tendered cannot cover it (a card paying more than is due), or cannot keep exactly what is due,
// the answer is not ready.
// openingCash is the session's counted accounts (money_account_sync_id, account_kind, currency);
// a tender on an account not among them, a repeated account or an amount that is not a safe
// non-negative count fails pos.checkout_invalid_terms, a sale or tender currency without the
// day's rate pos.checkout_exchange_rate_required.
Json quotePosTenders(TransactionContext& tx, const Json& content, const Json& tenders,
                     const Json& openingCash, const std::string& baseCurrency,
                     const std::string& day);

}  // namespace kestrova::app
