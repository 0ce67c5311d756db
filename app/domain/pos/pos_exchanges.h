// Exchanges at the point of sale: returned goods swapped for replacement goods in one posted
// document of the business currency, with the difference paid in cash (on a payment account of
// the business currency) or waived as a discount.
//
// Content: {lines: 2 to 100 of {side ("returned" | "replacement"), key (unique per side),
// productSyncId, quantity in (0, 10^9], unitPriceMinor ≥ 0}, at least one of each side; notes (at
// most 1000 characters); waiveDifference; moneyAccountSyncId (needed for a cash difference)}.
// Money is in ten-thousandths.
//
// Posting (source pos_exchange, "Exchange <sync id>", business currency at rate 1): Cr
// sales_revenue the replacement total, Dr sales_revenue the returned total, a waived difference
// Dr discount_allowed (> 0) or Cr discount_earned (< 0), a cash difference Dr (received) or Cr
// (paid) on the account's cash, bank or wallet ledger. Lines of zero are left out.
//
// Posting also moves the stock (pos_exchanges_stock.h): returned goods back into the session's
// location at their cost of that day, replacement goods out of it.
//
// Failures: PosOperationError (pos.exchange_session_required, pos.exchange_invalid,
// pos.exchange_account_required, pos.exchange_changed, pos.exchange_session_changed,
// pos.exchange_references_changed, pos.exchange_cost_required); InsufficientValuedStockError.
#pragma once

#include <optional>
#include <string>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

struct PosExchangeRef {
  int64_t id = 0;
  int64_t revision = 0;
};

// Pure: {returnedMinor, replacementMinor, differenceMinor, cashMinor} of checked content.
Json exchangeTotals(const Json& content, const std::string& currency);

// A new draft (permission pos-exchanges create) or the next revision of one (update; the
// revision must be the saved one and the draft not posted: pos.exchange_changed), on this
// cashier's open selling session. Returns the exchange (findExchange).
Json saveExchange(TransactionContext& tx, const PosContext& context, const Json& content,
                  const std::optional<PosExchangeRef>& previous, const DomainServices& services);
// Posts the saved revision once (permission pos-exchanges submit): the session must still be the
// one it was saved on, on the same day (pos.exchange_session_changed); its products, currency and
// location still valid (pos.exchange_references_changed). Writes the journal and the stock
// movements. Posting a posted exchange again returns it.
Json submitExchange(TransactionContext& tx, const PosContext& context,
                    const PosExchangeRef& exchange, const DomainServices& services);
// The exchange with its stock movements ("stock", pos_exchanges_stock.h readPosExchangeStock).
std::optional<Json> findExchange(TransactionContext& tx, int64_t id);
// The journal of a posted exchange (replaced; used by submitExchange).
void postPosExchangeJournal(TransactionContext& tx, int64_t id);

}  // namespace kestrova::app
