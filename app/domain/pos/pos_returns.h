// Returns at the point of sale, against a completed sale: revisioned drafts of what the customer
// brings back, the sale's remaining allowance and the plan of one return.
//
// A sale for returns: {saleId, saleSyncId, sessionId, registerSyncId, invoiceId, currency,
// baseCurrency, totalMinor, baseTotalMinor, lines: [{lineId, ordinal, productSyncId, quantity,
// unitPriceMinor, netMinor}], tenders: [{ordinal, moneyAccountSyncId, currency, appliedMinor}]}.
// Money is in ten-thousandths; a line's net is its amount less its discount (the cart discount's
// share included).
//
// An allowance: what earlier completed returns of the sale used: {lines: {lineId: {quantity,
// netMinor}}, totalMinor, baseTotalMinor, tenders: {ordinal: refundedMinor}, basis
// ("original")}.
//
// A plan: {lines: [{lineId, ordinal, quantity, grossMinor, netMinor}], totalMinor, grossMinor,
// baseTotalMinor, refunds: [{ordinal, moneyAccountSyncId, currency, refundMinor}]} (only tenders
// that refund something).
//
// Built here: sales and tenders in the business's base currency (the checkout sells only in
// it). Ordinary credit notes issued against the sale's invoice outside the till are not yet read
// into the allowance.
//
// Failures: PosOperationError with the pos.* code.
#pragma once

#include <optional>
#include <string>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

inline constexpr size_t kMaxPosReturnLines = 500;

struct PosReturnDraftRequest {
  std::string saleSyncId;
  int64_t sessionId = 0;
  std::optional<std::string> draftId;  // absent: a new draft
  int64_t revision = 0;                // the revision the cashier saw (0 for a new draft)
  Json selection;                      // [{lineId, quantity}]
};

// The completed sale of that sync id (pos.return_sale_missing).
Json readPosReturnSale(TransactionContext& tx, const std::string& saleSyncId);
Json readReturnAllowance(TransactionContext& tx, int64_t saleId, const Json& sale);
// Pure: the plan of the selection given what the allowance has used.
Json calculatePosReturn(const Json& sale, const Json& selection, const Json& allowance);

// Saves a draft (permission pos-receipts refund): the session must be this cashier's open,
// unconflicted session on the sale's register, owned here; the revision must be the saved one
// (pos.checkout_revision_conflict) and not have a prepared intent (pos.checkout_intent_locked).
// Returns {draftId, revision, saleSyncId, selection, plan}.
Json savePosReturnDraft(TransactionContext& tx, const PosContext& context,
                        const PosReturnDraftRequest& request, const DomainServices& services);

}  // namespace kestrova::app
