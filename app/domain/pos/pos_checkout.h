// Checkout at the point of sale: a saved cart revision and the cashier's tenders are frozen into
// an intent (canonical JSON, SHA-256 digest, a random checkout key), and executing the intent
// writes the whole sale in one savepoint: the receipt number claimed, a submitted invoice with its
// stock issue and journals (the documents module), one payment per tender allocated to it (the
// payments module, through the invoice's cash settlement for a walk-in sale), the drawer's
// retained cash, the receipt snapshot and the completion record. Before the receipt is stored,
// the sale's aggregate is re-derived number by number (pos_sale_aggregate.h): a sale that does
// not agree with its intent is refused (pos.invalid_sale_aggregate) and nothing is kept.
//
// Executing the same key again returns the recorded result and writes nothing. A failed
// execution rolls its savepoint back completely (number, invoice, payments, stock, receipt) and
// the intent stays prepared for a retry with the same key; a sale the register's location has
// not enough valued stock for (when selling short is not allowed) fails
// pos.checkout_stock_shortage. The after-commit hook (where receipt
// printing attaches) runs only once the outermost transaction has committed.
//
// Rates: a sale in a currency other than the business's base currency, and a tender in a currency
// other than the sale's, are converted at the exchange-rate rows dated the local day
// (pos_checkout_rates.h): checkout_exchange_rate_required when one is missing, and
// checkout_exchange_rate_changed when the client's rates are not the day's or a quoted row
// changed before the sale executes. The tenders must settle the total exactly at those rates
// (pos_settlement.h), unless the cashier accepted the difference a review showed.
//
// Request terms: {tenders: [{moneyAccountSyncId, tenderedMinor, changeMinor (cash only)}],
// totalMinor (optional, checked), optionally the rates the client converted with
// (baseExchangeRate, saleBaseQuote, per tender exchangeRate, baseExchangeRate, exchangeRateQuote;
// each checked) and acceptance ({difference, snapshot} from reviewPosCheckoutInTransaction)}.
// A checkout record: {checkoutKey, intent, digest, status ("prepared" | "uncertain" | "failed" |
// "completed"), fenced, failureCode, result, action}.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/domain/documents/documents.h"
#include "app/domain/pos/pos_context.h"
#include "app/domain/pos/pos_numbering.h"

namespace kestrova::app {

inline constexpr size_t kMaxPosTenders = 20;

struct PosCheckoutRequest {
  std::string cartId;
  int64_t cartRevision = 0;
  std::optional<std::string> checkoutKey;
  Json content;  // the content the cashier reviewed: must be the saved revision's
  Json terms;
};

// What the sale's execution needs of the rest of the application.
struct PosSaleEnvironment {
  DocumentCollaborators documents;  // stock and cash settlement of the invoice
  std::shared_ptr<PosNumberingStorage> numbering;
  // Runs after the commit of the transaction that wrote the sale, with its result.
  std::function<void(const Json& result)> afterCommit;
  // Fault injection: may change the sale's aggregate just before it is validated (a test's way
  // to show that a wrong number refuses the sale and writes nothing).
  std::function<void(Json& aggregate)> alterAggregate;
};

// The canonical text of a checkout value (pos.checkout_invalid_content for non-finite numbers).
std::string canonicalCheckoutJson(const Json& value);
std::string checkoutContentDigest(const Json& value);

Json preparePosCheckoutInTransaction(TransactionContext& tx, const PosContext& context,
                                     const PosCheckoutRequest& request,
                                     const DomainServices& services);
// What the request's tenders leave open of the cart's total at the day's rates, and the snapshot
// to accept that difference with: {difference, snapshot, terms}. Reads only; the checks of
// preparing a new intent on the cart and tenders apply.
Json reviewPosCheckoutInTransaction(TransactionContext& tx, const PosContext& context,
                                    const PosCheckoutRequest& request,
                                    const DomainServices& services);
// The record of a key (pos.checkout_intent_not_found).
Json lookupPosCheckoutInTransaction(TransactionContext& tx, const std::string& checkoutKey);
// {saleId, receiptId, completedAt, reference}.
Json executePosSaleInTransaction(TransactionContext& tx, const PosContext& context,
                                 const std::string& checkoutKey, const DomainServices& services,
                                 const PosSaleEnvironment& environment);
// Records that an execution's outcome is unknown ("uncertain") or that it failed ("failed"); a
// failure code is required (checkout_failure_code_required), a completed intent ignores the call
// and an uncertain one cannot become failed (checkout_outcome_unresolved). Returns the record.
Json recordPosCheckoutFailureInTransaction(TransactionContext& tx, const PosContext& context,
                                           const std::string& checkoutKey,
                                           const std::string& status,
                                           const std::string& failureCode);
// After the database was recovered (tx must be a recovered transaction): a completed intent is
// "completed"; otherwise, with the register still owned here under the intent's binding, it is
// "noncommitted" (checkout_outcome_unresolved when not). Either way a recovery event is written
// and the intent returns to prepared, so the same key can be executed again. Returns
// {outcome, record}.
Json resolvePosCheckoutAfterRecovery(TransactionContext& tx, const PosContext& context,
                                     const std::string& checkoutKey);
// Gives up an uncompleted, not uncertain attempt: the cart must still be at the intent's revision
// and unfenced (checkout_revision_conflict); the intent becomes failed with a recovery event
// (pos.checkout_cancelled, noncommitted) and the cart content is saved again as a new revision.
// A repeated cancel after the cart moved on returns the record.
Json cancelPosCheckoutInTransaction(TransactionContext& tx, const PosContext& context,
                                    const std::string& checkoutKey, const DomainServices& services);

// The receipt snapshot merged with the result, the key and the currency; only for this cashier
// and installation (pos.checkout_outcome_unresolved).
Json readPosReceipt(TransactionContext& tx, const PosContext& context,
                    const std::string& checkoutKey);

}  // namespace kestrova::app
