// Returns at the point of sale, against a completed sale: revisioned drafts of what the customer
// brings back, the sale's remaining allowance and the plan of one return.
//
// A sale for returns: {saleId, saleSyncId, sessionId, registerSyncId, invoiceId, currency,
// baseCurrency, totalMinor, baseTotalMinor, lines: [{lineId, ordinal, productSyncId, quantity,
// unitPriceMinor, netMinor}], tenders: [{ordinal, moneyAccountSyncId, currency, appliedMinor,
// allocatedMinor (what it settled of the invoice), acceptedDifference, roundingBaseMinor,
// exchangeRateQuote}]}.
// Money is in ten-thousandths; a line's net is its amount less its discount (the cart discount's
// share included).
//
// An allowance: what earlier completed returns of the sale used: {lines: {lineId: {quantity,
// netMinor}}, totalMinor, baseTotalMinor, tenders: {ordinal: refundedMinor}, tenderTargets:
// {ordinal: settledMinor} where a tender refunded another amount than it settled}, with the totals
// of credit notes issued against the sale's invoice outside the till (outsideTotalMinor,
// outsideBaseTotalMinor) and the tender basis: "original" (refunds spread by what each tender
// paid) or, once such notes exist, "remaining" (by what each tender has left to refund).
//
// A plan: {lines: [{lineId, ordinal, quantity, grossMinor, netMinor}], totalMinor, grossMinor,
// baseTotalMinor, refunds: [{ordinal, moneyAccountSyncId, currency, refundMinor (the tender's
// currency), targetMinor (the sale currency), roundingBaseMinor (a reversed accepted
// difference)}]} (only tenders that refund something).
//
// A sale in a foreign currency is returned at its invoice's rate (the credit note's base share
// comes from the invoice), while each refund in a currency other than the base is paid at the
// day's rate (its quote frozen in the intent's payoutRates; exchange_rate_required without one);
// the difference to the original base share is realised exchange, and a sale that accepted a
// difference has its share of that difference reversed. A refund that cannot be paid in its
// tender's currency refuses the return (return_settlement_unrepresentable).
//
// Credit notes issued against the sale's invoice outside the till count by their totals and, in
// the allowance, their items mapped onto the sale's lines (outsideLines: {lineId: {quantity,
// netMinor}}; an item naming its invoice line goes there, one naming only its product fills the
// sale's lines of that product in order, the last taking the rest) and their refunds onto the
// tenders paid from the same account in the same currency (outsideTenders: {ordinal:
// refundedMinor}). A line's earlier use is then what returns and such notes took together.
//
// Failures: PosOperationError with the pos.* code.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/domain/documents/documents.h"
#include "app/domain/pos/pos_context.h"
#include "app/domain/pos/pos_numbering.h"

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
// The completed sale whose receipt carries that reference, with what is left to return
// ({sale, allowance}); pos.return_sale_missing when none.
Json findPosReturnSaleByReference(TransactionContext& tx, const std::string& reference);
Json readReturnAllowance(TransactionContext& tx, int64_t saleId, const Json& sale);
// When a credit note issued outside the till against a completed sale's invoice (or a refund of
// it) makes what was returned and credited pass what was sold, records the sale's return
// evidence: over_return for a line whose quantity is passed, over_refund for a tender refunded
// beyond what it paid (once per distinct finding). A sale with such evidence takes no further
// return at the till (pos.return_conflict). Returns the findings recorded now: [{code, detail}].
Json recordPosReturnEvidence(TransactionContext& tx, int64_t creditNoteId);
// Pure: the plan of the selection given what the allowance has used.
Json calculatePosReturn(const Json& sale, const Json& selection, const Json& allowance);

// Saves a draft (permission pos-receipts refund): the session must be this cashier's open,
// unconflicted session on the sale's register, owned here; the revision must be the saved one
// (pos.checkout_revision_conflict) and not have a prepared intent (pos.checkout_intent_locked).
// Returns {draftId, revision, saleSyncId, selection, plan}.
Json savePosReturnDraft(TransactionContext& tx, const PosContext& context,
                        const PosReturnDraftRequest& request, const DomainServices& services);

// What a return's execution needs of the rest of the application.
struct PosReturnEnvironment {
  DocumentCollaborators documents;  // the credit note's returned stock and cash refunds
  std::shared_ptr<PosNumberingStorage> numbering;
  // Runs after the commit of the transaction that wrote the return, with its result.
  std::function<void(const Json& result)> afterCommit;
  // Fault injection: may change the return's aggregate just before it is validated (a test's way
  // to show that a wrong number refuses the return and writes nothing).
  std::function<void(Json& aggregate)> alterAggregate;
};

// Freezes the draft revision into an intent with a new operation key (status "prepared"); the
// same revision again returns its intent. Refuses while the sale has return evidence
// (pos.return_conflict), when the business currency is no longer the sale's base currency
// (pos.return_base_currency_changed), or a refund's account is not in the session's opening cash
// or on the register any more (pos.return_cash_account_required). Returns the record
// {operationKey, intent, digest, status ("prepared" | "cancelled" | "completed"), result}.
Json preparePosReturn(TransactionContext& tx, const PosContext& context, const std::string& draftId,
                      int64_t revision, const DomainServices& services);
// Executes the intent in one savepoint: the return number "<series>-RET-<sequence>" claimed, a
// posted credit note against the sale's invoice (its stock returned at the cost the sale took),
// one refund per original tender, the return lines, the receipt snapshot and the completion.
// Before anything is kept the whole return is validated (pos_returns_aggregate.h); a number that
// does not agree fails pos.invalid_sale_aggregate and nothing is written.
// The same key again returns the recorded result and writes nothing; a changed allowance fails
// pos.return_allowance_changed. Returns {returnId, receiptId, completedAt, reference}.
Json executePosReturn(TransactionContext& tx, const PosContext& context,
                      const std::string& operationKey, const DomainServices& services,
                      const PosReturnEnvironment& environment);
// The record of a key (pos.checkout_intent_not_found).
Json lookupPosReturn(TransactionContext& tx, const std::string& operationKey);
// After the database was recovered (tx must be recovered): an uncompleted intent becomes
// "cancelled" with the event cancelled_noncommitted and the draft moves to a new revision; a
// completed one is left as it is. Returns the record.
Json cancelPosReturnAfterRecovery(TransactionContext& tx, const PosContext& context,
                                  const std::string& operationKey);
// The return receipt snapshot merged with the result (pos.checkout_outcome_unresolved when the
// return is not complete or not this cashier's).
Json readPosReturnReceipt(TransactionContext& tx, const PosContext& context,
                          const std::string& operationKey);

}  // namespace kestrova::app
