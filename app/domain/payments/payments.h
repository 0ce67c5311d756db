// Payments: money that entered or left one money account, optionally for a party or a treasury
// item. Creating (with numbering PAY-000001...), submitting drafts, voiding, reading.
//
// Every mutation runs in one savepoint of the caller's transaction together with its journal
// (payment_journal.h), so a failure leaves nothing. Functions are safe from the transaction's
// thread only. Failures: PaymentError (paymentEntry.invalid,
// paymentEntry.advanceRequiresBaseCurrency, payments.invalidReceiptGrouping,
// moneyAccounts.currencyMismatch, documents.cash_payment_owned, payments.notFound,
// payments.notDraft, payments.alreadyVoided, payments.alreadyArchived and the editing refusals
// below), MoneyError for malformed amounts, CurrencySettingsError settings_changed for a base
// currency other than the business's, ExchangeRateError "Exchange rate must be greater than 0"
// for a foreign payment without a rate when none is on file for its day,
// PermissionDeniedError, and the posting engine's refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/money/exchange_quote.h"
#include "app/domain/money/ratio.h"
#include "app/domain/store/domain_services.h"

namespace kestrova::app {

struct PaymentInput {
  std::optional<int64_t> partyId;
  std::optional<int64_t> treasuryItemId;
  std::optional<int64_t> moneyAccountId;  // none: the default account of currency and method
  std::string direction;                  // inflow or outflow
  std::string amount;                     // decimal currency units, rounded to the currency
  std::string currency;
  std::string baseCurrency;  // empty: the business's base currency; any other is refused
  // Payment currency → base, decimal text. Without it (and without a quote) a payment in another
  // currency than the base takes the rate on file for its paid day, recorded as its quote.
  std::optional<std::string> exchangeRate;
  std::optional<ExchangeQuote> exchangeQuote;
  std::string paymentMethod = "cash";  // cash, bank, wallet, other
  std::string paidAt;                  // ISO instant or business date
  std::optional<std::string> notes;
  std::optional<std::string> referenceKind;  // invoice, bill, credit_note, debit_note, manual
  std::optional<int64_t> referenceId;
  std::optional<std::string> partyPostingTreatment;  // "advance" or none
  std::optional<std::string> receiptGroupSyncId;
  std::optional<int64_t> receiptGroupOrdinal;
  std::optional<int64_t> receiptGroupSize;
  int docstatus = 1;  // 0 draft, 1 submitted
};

struct Payment {
  int64_t id = 0;
  std::string syncId;
  std::optional<int64_t> sequence;
  std::string number;  // PAY-000001
  std::optional<int64_t> partyId;
  std::optional<int64_t> treasuryItemId;
  int64_t moneyAccountId = 0;
  std::string direction;
  int64_t amountUnits = 0;
  std::string currency;
  std::string baseCurrency;
  double exchangeRate = 1;
  std::optional<ExchangeQuote> exchangeQuote;
  int64_t baseAmountUnits = 0;
  std::string paymentMethod;
  std::string paidAt;
  std::optional<std::string> notes;
  std::optional<std::string> referenceKind;
  std::optional<int64_t> referenceId;
  std::string status;  // posted or voided
  std::optional<std::string> voidedAt;
  std::optional<std::string> archivedAt;
  std::optional<std::string> partyPostingTreatment;
  std::optional<std::string> treasuryReversalOn;  // a cancelled treasury payment's reversal date
  int docstatus = 1;
  std::optional<std::string> receiptGroupSyncId;
  int64_t receiptGroupSize = 1;
  // Allocation bookkeeping: set once an allocation action touched the payment.
  bool hasAllocationBasis = false;
  std::optional<std::string> allocationCancellationDate;
  std::optional<std::string> allocationCancellationActionSyncId;

  // +1 for inflows, -1 for outflows.
  int sign() const { return direction == "inflow" ? 1 : -1; }
  // The exact payment → base rate (the quote when there is one, else the stored rate).
  Ratio rate() const;
  // Posted, submitted and neither voided nor archived.
  bool isLive() const { return status == "posted" && docstatus == 1 && !voidedAt && !archivedAt; }
};

// Permission treasury.payments.create. A payment that references a cash document is refused
// (documents.cash_payment_owned): only its document creates it (cash_documents.h). A payment for
// neither a party nor a treasury item is refused (payments.counterpartyRequired), as on update and
// submission; a named treasury item must be active (treasuryItems.notFound).
Payment createPaymentInTransaction(TransactionContext& tx, const PaymentInput& input,
                                   const DomainServices& services);
// Permission treasury.payments.submit: a draft gets its number and posts its journal.
Payment submitPayment(TransactionContext& tx, int64_t id, const DomainServices& services);
// Permission treasury.payments.update: a draft takes the new input (checked as on creation) and
// stays a draft. Refused for a voided or archived payment (payments.voided), a member of a
// combined receipt of more than one payment (payments.combinedReceiptNotEditable), an allocated
// one (payments.allocatedNotEditable), a submitted one (payments.submittedNotEditable) and a
// reference to a cash document (documents.cash_payment_owned).
Payment updatePaymentInTransaction(TransactionContext& tx, int64_t id, const PaymentInput& input,
                                   const DomainServices& services);
// Permission treasury.payments.delete. A party payment with allocation history is cancelled by a
// cancel_payment allocation action (allocation_actions.h): its journal stays and a dated
// cancellation entry reverses it. Any other payment is voided, its allocations archived and its
// journal re-posted (a voided payment posts nothing; a treasury payment keeps its journal and
// gains a linked reversal dated today). A payment a submitted cash document owns is refused
// (documents.cash_payment_owned): the document must be cancelled instead.
Payment voidPaymentInTransaction(TransactionContext& tx, int64_t id,
                                 const DomainServices& services);
// Permission treasury.payments.delete: as voiding, but the payment is archived (archived_at)
// rather than voided; a voided payment is only hidden. Fails payments.alreadyArchived.
Payment archivePaymentInTransaction(TransactionContext& tx, int64_t id,
                                    const DomainServices& services);

std::optional<Payment> findPayment(TransactionContext& tx, int64_t id);
Payment requirePayment(TransactionContext& tx, int64_t id);

struct PaymentQuery {
  std::optional<int64_t> partyId;
  std::optional<std::string> direction;
  bool includeVoided = true;
  int64_t page = 0;  // pages of 50, newest first
};
std::vector<Payment> listPayments(TransactionContext& tx, const PaymentQuery& query);

enum class PaymentOwner { None, CashDocument };
// Writes the payment (numbered when submitted) without posting its journal: the caller posts it
// (postPaymentJournal) once the allocations that follow are written, so it is posted once. No
// permission check (the caller's). PaymentOwner::CashDocument skips the ownership and
// counterparty refusals and is for the cash-document path only.
Payment insertPaymentDeferringJournal(TransactionContext& tx, const PaymentInput& input,
                                      const DomainServices& services,
                                      PaymentOwner owner = PaymentOwner::None);

}  // namespace kestrova::app
