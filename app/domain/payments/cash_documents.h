// Cash documents: a submitted invoice, bill, credit note or debit note with payment type cash is
// settled at once, in full, by payments it owns (each fully allocated to it). This is the entry
// point the documents module calls when such a document is submitted or cancelled, and the
// settlement reader the posting engine consults (CashDocumentSettlements).
//
// Functions take the caller's transaction (safe from its thread only) and write in a savepoint; a
// failure leaves no payment, allocation or journal behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/ledger/cash_document_settlement.h"
#include "app/domain/money/exchange_quote.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "app/domain/payments/settlement_documents.h"
#include "app/domain/store/domain_services.h"

namespace kestrova::app {

struct Payment;

// One tender row of a cash document: an amount in its own currency on a money account.
struct CashTender {
  std::optional<int64_t> moneyAccountId;  // none: the default account of currency and method
  std::string method = "cash";            // cash, bank, wallet, other
  std::string currency;
  int64_t amountUnits = 0;  // storage units at the currency's precision (change removed)
  // Tender currency → base, decimal text. Without it (and without a quote) the tender takes 1 in
  // the base currency, the document's own rate in the document's currency, else the rate on file
  // for the document's day (withTenderRates).
  std::optional<std::string> rate;
  std::optional<ExchangeQuote> quote;
  bool settlesRemainder = false;  // takes the rest, converted automatically (last row only)
};

struct CashDocumentSettlementResult {
  std::vector<int64_t> paymentIds;
  std::vector<int64_t> allocationIds;
};

// Settles a submitted cash document in full. kind is invoice, bill, credit_note or debit_note;
// tenders empty means one cash tender for the whole total in the document currency. Earlier
// payments of the document are voided first, so calling it again after an edit replaces them.
// Each tender becomes one posted payment (inflow for invoices and debit notes, outflow for bills
// and credit notes; the document's party; paid at its issue instant; referencing the document)
// with one immediate allocation of its full amount; conversion rounding is carried on the
// allocation. Afterwards the document's journal is re-posted through its posting rule when one is
// registered; otherwise the caller posts it after this call (the engine then replaces the
// receivable or payable line by the payments' money lines).
// Fails: documents.notCashDocument (not a submitted cash document),
//   documents.cash_settlement_required ("A cash transaction must be paid in full before it can be
//   saved.") when the tenders leave part of the total open, paymentEntry.invalid when they exceed
//   it, the tender texts of planTenderSettlement ("Only one row may settle the remainder", ...),
//   moneyAccounts.currencyMismatch, and the posting engine's refusals.
// With an acceptance (settlement_arithmetic.h planAcceptedSettlement, reviewed by
// reviewTenderSettlement in accepted_differences.h) the tenders may leave a difference: the last
// tender settles whatever remains and its allocation is an accepted difference carrying the
// rounding (in document units too).
CashDocumentSettlementResult settleCashDocument(
    TransactionContext& tx, const std::string& kind, int64_t id,
    const std::vector<CashTender>& tenders, const DomainServices& services,
    const std::optional<SettlementAcceptance>& acceptance = std::nullopt);

// The tenders with their rates filled in where none was given, as CashTender describes; a tender
// in a third currency without a rate on file fails ExchangeRateError "Exchange rate must be
// greater than 0".
std::vector<CashTender> withTenderRates(TransactionContext& tx, const SettlementDocument& doc,
                                        std::vector<CashTender> tenders);
// The tenders as the settlement arithmetic sees them (paymentEntry.invalid for a bad rate or a
// tender without rate or quote).
std::vector<SettlementTender> settlementTenders(const std::vector<CashTender>& tenders);
// What the user reviews of the tenders: per tender its account key (the money account id, or
// "default:<method>:<currency>"), kind (the method) and quote key (the quote value).
SettlementReviewKeys settlementReviewKeys(const std::string& targetKey, const std::string& date,
                                          const std::vector<CashTender>& tenders);
// A difference may be accepted only on a document settled by inflows (invoices, debit notes), with
// tenders in the base currency (allocation.ineligible), and only when the settlement rounding
// account can be resolved (paymentEntry.roundingUnavailable).
void checkDifferenceAcceptable(TransactionContext& tx, const SettlementDocument& doc,
                               const std::vector<CashTender>& tenders);

// Voids every payment a cash document owns (its allocations archived, journals removed); for the
// document's cancellation, which posts its own reversal. Returns the voided payment ids.
std::vector<int64_t> releaseCashDocumentPayments(TransactionContext& tx, const std::string& kind,
                                                 int64_t id, const DomainServices& services);

// The settlement of a submitted cash document as the engine posts it; nothing for any other
// source.
std::optional<CashSettlement> readCashSettlement(TransactionContext& tx, const std::string& kind,
                                                 int64_t id);
// documents.cash_settlement_required unless the document's settlement is complete.
void assertCashDocumentSettled(TransactionContext& tx, const std::string& kind, int64_t id);
// True when the payment is a settlement row of a complete cash document.
bool isOwnedByCompleteCashDocument(TransactionContext& tx, const Payment& payment);

// The engine's reader over readCashSettlement (installed in the standard posting environment).
class PaymentCashDocumentSettlements final : public CashDocumentSettlements {
 public:
  std::optional<CashSettlement> settlementOf(TransactionContext& tx, std::string_view sourceKind,
                                             int64_t sourceId) override;
};
CashDocumentSettlements& standardCashDocumentSettlements();

}  // namespace kestrova::app
