#include "app/domain/payments/payments.h"

#include <algorithm>

#include "app/domain/ledger/linked_reversal.h"
#include "app/domain/ledger/posting_request.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/exchange_rate_store.h"
#include "app/domain/money/money.h"
#include "app/domain/payments/allocation_actions.h"
#include "app/domain/payments/money_accounts.h"
#include "app/domain/payments/payment_journal.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "app/domain/payments/settlement_documents.h"
#include "app/domain/payments/treasury_items.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kPaymentResource = "treasury.payments";
// paymentFromRow reads these columns by name, so a column it uses must be listed here too. The
// allocation basis is fetched only as a yes/no flag, not as its JSON.
constexpr const char* kPaymentColumns =
    "id, sync_id, payment_sequence, payment_number, party_id, treasury_item_id, "
    "money_account_id, direction, amount_minor, currency, base_currency, exchange_rate, "
    "exchange_rate_quote_json, base_amount_minor, payment_method, paid_at, notes, "
    "reference_kind, reference_id, status, voided_at, archived_at, party_posting_treatment, "
    "treasury_reversal_on, docstatus, receipt_group_sync_id, receipt_group_size, "
    "allocation_basis_json IS NOT NULL AS has_allocation_basis, allocation_cancellation_date, "
    "allocation_cancellation_action_sync_id";

std::optional<int64_t> optionalInteger(const Json& row, const char* column) {
  if (row.at(column).is_null())
    return std::nullopt;
  return integerMember(row, column);
}

Payment paymentFromRow(const Json& row) {
  Payment payment;
  payment.id = integerMember(row, "id");
  payment.syncId = textMember(row, "sync_id");
  payment.sequence = optionalInteger(row, "payment_sequence");
  payment.number = textMember(row, "payment_number");
  payment.partyId = optionalInteger(row, "party_id");
  payment.treasuryItemId = optionalInteger(row, "treasury_item_id");
  payment.moneyAccountId = optionalInteger(row, "money_account_id").value_or(0);
  payment.direction = textMember(row, "direction");
  payment.amountUnits = integerMember(row, "amount_minor");
  payment.currency = textMember(row, "currency");
  payment.baseCurrency = textMember(row, "base_currency");
  payment.exchangeRate = row.at("exchange_rate").get<double>();
  // With exceptions switched off, malformed JSON yields a discarded value instead of throwing, and
  // exchangeQuoteFromJson receives that value.
  if (const std::optional<std::string> quote = optionalTextMember(row, "exchange_rate_quote_json"))
    payment.exchangeQuote = exchangeQuoteFromJson(Json::parse(*quote, nullptr, false));
  payment.baseAmountUnits = integerMember(row, "base_amount_minor");
  payment.paymentMethod = optionalTextMember(row, "payment_method").value_or("");
  payment.paidAt = textMember(row, "paid_at");
  payment.notes = optionalTextMember(row, "notes");
  payment.referenceKind = optionalTextMember(row, "reference_kind");
  payment.referenceId = optionalInteger(row, "reference_id");
  payment.status = textMember(row, "status");
  payment.voidedAt = optionalTextMember(row, "voided_at");
  payment.archivedAt = optionalTextMember(row, "archived_at");
  payment.partyPostingTreatment = optionalTextMember(row, "party_posting_treatment");
  payment.treasuryReversalOn = optionalTextMember(row, "treasury_reversal_on");
  payment.docstatus = static_cast<int>(integerMember(row, "docstatus"));
  payment.receiptGroupSyncId = optionalTextMember(row, "receipt_group_sync_id");
  payment.receiptGroupSize = optionalInteger(row, "receipt_group_size").value_or(1);
  payment.hasAllocationBasis = integerMember(row, "has_allocation_basis") != 0;
  payment.allocationCancellationDate = optionalTextMember(row, "allocation_cancellation_date");
  payment.allocationCancellationActionSyncId =
      optionalTextMember(row, "allocation_cancellation_action_sync_id");
  return payment;
}

// The three grouping fields come together or not at all. The ordinal counts from 0, so a group of
// 3 accepts 0, 1 and 2 but refuses 3. Sizes run from 1 to 32, and an id made only of spaces, tabs
// or newlines is refused.
void checkReceiptGrouping(const PaymentInput& input) {
  const bool any = input.receiptGroupSyncId || input.receiptGroupOrdinal || input.receiptGroupSize;
  if (!any)
    return;
  const bool valid = input.receiptGroupSyncId &&
                     input.receiptGroupSyncId->find_first_not_of(" \t\n") != std::string::npos &&
                     input.receiptGroupSize && *input.receiptGroupSize >= 1 &&
                     *input.receiptGroupSize <= 32 && input.receiptGroupOrdinal &&
                     *input.receiptGroupOrdinal >= 0 &&
                     *input.receiptGroupOrdinal < *input.receiptGroupSize;
  if (!valid)
    throw PaymentError("payments.invalidReceiptGrouping");
}

// The payment's base currency: the business's; a caller that names another is refused.
std::string paymentBaseCurrency(TransactionContext& tx, const std::string& given) {
  if (!given.empty())
    assertDocumentBaseCurrency(given, tx);
  return getCurrencySettings(tx).baseCurrency;
}

struct PaymentRate {
  Ratio rate;
  std::optional<ExchangeQuote> quote;
};

// The conversion normalised: equal currencies convert at exactly 1 without quote; otherwise the
// quote or the rate the caller gave (which must be positive), else the rate on file for the paid
// day, kept as the payment's quote; with none on file the money module's missing-rate refusal.
PaymentRate normalisedRate(TransactionContext& tx, const PaymentInput& input,
                           const std::string& currency, const std::string& base) {
  if (currency == base)
    return {Ratio{1, 1}, std::nullopt};
  if (!input.exchangeQuote && !input.exchangeRate) {
    const ExchangeQuote quote =
        requireRateQuoteOnFile(currency, base, input.paidAt.substr(0, 10), tx);
    return {exchangeQuoteRate(quote, Ratio{}), quote};
  }
  Ratio rate;
  try {
    rate = exchangeQuoteRate(input.exchangeQuote,
                             input.exchangeRate ? decimalRatio(*input.exchangeRate) : Ratio{});
  } catch (const std::exception&) {
    throw PaymentError("paymentEntry.invalid");
  }
  if (ratioSign(rate) <= 0)
    throw PaymentError("paymentEntry.invalid");
  return {rate, input.exchangeQuote};
}

// The typed amount rounded half away from zero to the currency's posting precision.
int64_t roundedAmount(const std::string& text, const std::string& currency) {
  Ratio value;
  try {
    value = decimalRatio(text);
  } catch (const std::exception&) {
    throw PaymentError("paymentEntry.invalid");
  }
  // The multiplication turns the typed amount into storage units while it is still an exact
  // fraction, so rounding happens once. For a currency posted to two decimals, 10.005 becomes
  // 10.01.
  return quantizeRatio(Ratio{value.numerator * kMoneyStorageScale, value.denominator},
                       postingPrecision(currency), Rounding::HalfAwayFromZero);
}

bool isDocumentKind(const std::optional<std::string>& kind) {
  return kind && settlementDocumentTable(*kind).has_value();
}

// The submitted cash document a payment's reference names, if any.
std::optional<SettlementDocument> owningCashDocument(TransactionContext& tx,
                                                     const std::optional<std::string>& kind,
                                                     const std::optional<int64_t>& id) {
  if (!isDocumentKind(kind) || !id)
    return std::nullopt;
  std::optional<SettlementDocument> document = readSettlementDocument(tx, *kind, *id);
  // A draft cash document, a credit document or a missing row does not own the payment, which then
  // follows the ordinary rules.
  if (!document || !document->isSubmittedCash())
    return std::nullopt;
  return document;
}

// The largest sequence is read through the partial index of numbered payments (the condition
// lets the planner use it); without it every payment ever made is read.
void assignSequence(TransactionContext& tx, int64_t id) {
  tx.runAsync(
      "UPDATE payments SET payment_sequence = max(?1, COALESCE((SELECT MAX(payment_sequence) "
      "FROM payments WHERE payment_sequence IS NOT NULL), 0) + 1) WHERE id = ?1 AND "
      "payment_sequence IS NULL",
      {id});
}

// A payment that no document owns says whom or what it is for: without a party or a treasury
// item it would post to the receivable or payable with no party to carry it. A cash document's
// own payment may have no party (a walk-in sale).
void requireCounterparty(const std::optional<int64_t>& partyId,
                         const std::optional<int64_t>& treasuryItemId) {
  if (!partyId && !treasuryItemId)
    throw PaymentError("payments.counterpartyRequired");
}

// A payment's columns as entered: checked, rounded and converted.
struct PaymentColumns {
  MoneyAccount account;
  std::string currency;
  std::string base;
  int64_t amount = 0;
  int64_t baseAmount = 0;
  Json quote;
  double storedRate = 1;
};

PaymentColumns checkedColumns(TransactionContext& tx, const PaymentInput& input,
                              const DomainServices& services) {
  if ((input.direction != "inflow" && input.direction != "outflow") ||
      (input.docstatus != 0 && input.docstatus != 1) || (input.partyId && input.treasuryItemId) ||
      input.paidAt.size() < 10)
    throw PaymentError("paymentEntry.invalid");
  checkReceiptGrouping(input);
  if (input.treasuryItemId)
    requireActiveTreasuryItem(tx, *input.treasuryItemId);
  PaymentColumns columns;
  columns.currency = normalizeMoneyCurrency(input.currency);
  columns.base = paymentBaseCurrency(tx, input.baseCurrency);
  const PaymentRate rate = normalisedRate(tx, input, columns.currency, columns.base);
  columns.account = input.moneyAccountId
                        ? requireMoneyAccount(tx, *input.moneyAccountId)
                        : defaultMoneyAccount(tx, columns.currency, input.paymentMethod, services);
  if (columns.account.currency != columns.currency)
    throw PaymentError("moneyAccounts.currencyMismatch");
  columns.amount = roundedAmount(input.amount, columns.currency);
  if (columns.amount <= 0)
    throw PaymentError("paymentEntry.invalid");
  if (input.partyPostingTreatment) {
    const bool standalone = *input.partyPostingTreatment == "advance" && input.partyId &&
                            columns.currency == columns.base && !input.exchangeQuote &&
                            !input.referenceId &&
                            (!input.referenceKind || *input.referenceKind == "manual");
    if (!standalone)
      throw PaymentError("paymentEntry.advanceRequiresBaseCurrency");
  }
  columns.baseAmount = convertUnits(columns.amount, rate.rate, columns.base);
  columns.quote = rate.quote ? Json(exchangeQuoteToJson(*rate.quote).dump()) : Json();
  columns.storedRate = nearestDouble(rate.rate);
  return columns;
}

// The columns a payment is entered with (enteredValues gives their values in this order).
constexpr const char* kEnteredColumns =
    "party_id, treasury_item_id, money_account_id, direction, amount_minor, currency, "
    "base_currency, exchange_rate, exchange_rate_quote_json, base_amount_minor, payment_method, "
    "paid_at, accounting_date, notes, reference_kind, reference_id, party_posting_treatment, "
    "receipt_group_sync_id, receipt_group_ordinal, receipt_group_size";

// "party_id = ?, treasury_item_id = ?, ..., " for every entered column.
std::string enteredAssignments() {
  const std::string columns = kEnteredColumns;
  std::string assignments;
  // Splits at ", " exactly. For "party_id, treasury_item_id" the first end is 8 and the next start
  // 10. After the last name find gives npos, min cuts it to the length, and start passes the end.
  // Each piece ends in ", ", so the caller has to append one more assignment.
  for (size_t start = 0; start < columns.size();) {
    const size_t end = std::min(columns.find(", ", start), columns.size());
    assignments += columns.substr(start, end - start) + " = ?, ";
    start = end + 2;
  }
  return assignments;
}

// Binding is by position, so the 20 values must stay in the order of kEnteredColumns; a swap could
// store a value in the wrong column without an SQL error. The payment_method column receives the
// kind of the chosen account, not the method that was entered.
SqlParams enteredValues(const PaymentInput& input, const PaymentColumns& columns) {
  return {input.partyId ? Json(*input.partyId) : Json(),
          input.treasuryItemId ? Json(*input.treasuryItemId) : Json(),
          columns.account.id,
          input.direction,
          columns.amount,
          columns.currency,
          columns.base,
          columns.storedRate,
          columns.quote,
          columns.baseAmount,
          columns.account.kind,
          input.paidAt,
          input.paidAt.substr(0, 10),
          input.notes ? Json(*input.notes) : Json(),
          input.referenceKind ? Json(*input.referenceKind) : Json(),
          input.referenceId ? Json(*input.referenceId) : Json(),
          input.partyPostingTreatment ? Json(*input.partyPostingTreatment) : Json(),
          input.receiptGroupSyncId ? Json(*input.receiptGroupSyncId) : Json(),
          input.receiptGroupOrdinal ? Json(*input.receiptGroupOrdinal) : Json(),
          input.receiptGroupSize ? Json(*input.receiptGroupSize) : Json()};
}

Payment insertPayment(TransactionContext& tx, const PaymentInput& input,
                      const DomainServices& services) {
  const PaymentColumns columns = checkedColumns(tx, input, services);
  const std::string syncId = createSyncId("pay", *services.clock);
  SqlParams values = enteredValues(input, columns);
  // The sync id goes in front and docstatus at the end, which makes 22 values for 22 placeholders.
  // A new entered column needs a further placeholder in the INSERT below.
  values.insert(values.begin(), syncId);
  values.push_back(input.docstatus);
  const int64_t id =
      tx.runAsync(std::string("INSERT INTO payments (sync_id, ") + kEnteredColumns +
                      ", docstatus) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                      "?, ?, ?, ?, ?)",
                  values)
          .lastInsertRowId;
  if (input.docstatus == 1)
    assignSequence(tx, id);
  services.audit->record(tx, {"payments", "create", syncId, {{"amountMinor", columns.amount}}});
  // A payment with another reference kind is stored and audited but not queued here. The sync
  // service may be null; the audit service is used without a test and must be set.
  const bool manual = !input.referenceKind || *input.referenceKind == "manual";
  if (manual && services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "payments", syncId);
  // Read back so that the result includes the sequence assigned after the insert.
  return requirePayment(tx, id);
}

// Why an existing payment cannot be edited, if it cannot.
void checkEditable(TransactionContext& tx, const Payment& payment) {
  // The order of the tests decides which reason the user sees: a submitted payment with live
  // allocations is reported as allocated, not as submitted. An archived payment is reported as
  // voided.
  if (payment.status == "voided" || payment.archivedAt)
    throw PaymentError("payments.voided");
  if (payment.receiptGroupSyncId && payment.receiptGroupSize > 1)
    throw PaymentError("payments.combinedReceiptNotEditable");
  // Removed allocations are archived rows and do not block an edit.
  const std::optional<Json> allocated = tx.getFirstAsync(
      "SELECT 1 FROM payment_allocations WHERE payment_id = ? AND archived_at IS NULL LIMIT 1",
      {payment.id});
  if (allocated)
    throw PaymentError("payments.allocatedNotEditable");
  if (payment.docstatus != 0)
    throw PaymentError("payments.submittedNotEditable");
}

}  // namespace

// Follows the same precedence as normalisedRate, so equal currencies give exactly 1 whatever rate
// is stored.
Ratio Payment::rate() const {
  if (currency == baseCurrency)
    return Ratio{1, 1};
  return exchangeQuoteRate(exchangeQuote, decimalRatio(exchangeRate));
}

std::optional<Payment> findPayment(TransactionContext& tx, int64_t id) {
  const std::optional<Json> row = tx.getFirstAsync(
      std::string("SELECT ") + kPaymentColumns + " FROM payments WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  return paymentFromRow(*row);
}

Payment requirePayment(TransactionContext& tx, int64_t id) {
  std::optional<Payment> payment = findPayment(tx, id);
  if (!payment)
    throw PaymentError("payments.notFound");
  return std::move(*payment);
}

std::vector<Payment> listPayments(TransactionContext& tx, const PaymentQuery& query) {
  // Each optional filter is bound twice: a null makes its "? IS NULL" true and switches the filter
  // off, otherwise the second placeholder compares.
  const Json party = query.partyId ? Json(*query.partyId) : Json();
  const Json direction = query.direction ? Json(*query.direction) : Json();
  std::vector<Payment> payments;
  // Pages count from 0 and hold 50 rows, so page 2 skips 100. The id breaks ties between equal
  // paid_at values; without it rows could repeat or vanish between pages.
  for (const Json& row : tx.getAllAsync(
           std::string("SELECT ") + kPaymentColumns +
               " FROM payments WHERE archived_at IS NULL AND (? IS NULL OR party_id = ?) "
               "AND (? IS NULL OR direction = ?) AND (? OR status = 'posted') "
               "ORDER BY paid_at DESC, id DESC LIMIT 50 OFFSET ?",
           {party, party, direction, direction, query.includeVoided, query.page * 50}))
    payments.push_back(paymentFromRow(row));
  return payments;
}

Payment insertPaymentDeferringJournal(TransactionContext& tx, const PaymentInput& input,
                                      const DomainServices& services, PaymentOwner owner) {
  if (owner == PaymentOwner::None && owningCashDocument(tx, input.referenceKind, input.referenceId))
    throw PaymentError("documents.cash_payment_owned");
  if (owner == PaymentOwner::None)
    requireCounterparty(input.partyId, input.treasuryItemId);
  Payment payment;
  tx.withSavepoint([&](TransactionContext& tx) { payment = insertPayment(tx, input, services); });
  return payment;
}

Payment createPaymentInTransaction(TransactionContext& tx, const PaymentInput& input,
                                   const DomainServices& services) {
  requirePermission(services, kPaymentResource, "create");
  Payment payment;
  tx.withSavepoint([&](TransactionContext& tx) {
    payment = insertPaymentDeferringJournal(tx, input, services);
    // A draft is left without a journal until submitPayment posts it.
    if (payment.docstatus == 1)
      postPaymentJournal(tx, payment.id);
  });
  return payment;
}

Payment submitPayment(TransactionContext& tx, int64_t id, const DomainServices& services) {
  requirePermission(services, kPaymentResource, "submit");
  Payment payment;
  tx.withSavepoint([&](TransactionContext& tx) {
    const Payment draft = requirePayment(tx, id);
    if (draft.docstatus != 0)
      throw PaymentError("payments.notDraft");
    requireCounterparty(draft.partyId, draft.treasuryItemId);
    tx.runAsync("UPDATE payments SET docstatus = 1, updated_at = ? WHERE id = ?",
                {nowIso(services), id});
    assignSequence(tx, id);
    postPaymentJournal(tx, id);
    services.audit->record(tx, {"payments", "submit", draft.syncId, Json::object()});
    payment = requirePayment(tx, id);
  });
  return payment;
}

Payment updatePaymentInTransaction(TransactionContext& tx, int64_t id, const PaymentInput& input,
                                   const DomainServices& services) {
  requirePermission(services, kPaymentResource, "update");
  Payment payment;
  tx.withSavepoint([&](TransactionContext& tx) {
    const Payment existing = requirePayment(tx, id);
    checkEditable(tx, existing);
    if (owningCashDocument(tx, input.referenceKind, input.referenceId))
      throw PaymentError("documents.cash_payment_owned");
    requireCounterparty(input.partyId, input.treasuryItemId);
    PaymentInput draft = input;
    draft.docstatus = 0;
    const PaymentColumns columns = checkedColumns(tx, draft, services);
    SqlParams values = enteredValues(draft, columns);
    values.push_back(nowIso(services));
    values.push_back(id);
    tx.runAsync("UPDATE payments SET " + enteredAssignments() + "updated_at = ? WHERE id = ?",
                values);
    services.audit->record(
        tx, {"payments", "update", existing.syncId, {{"amountMinor", columns.amount}}});
    const bool manual = !draft.referenceKind || *draft.referenceKind == "manual";
    if (manual && services.sync != nullptr)
      services.sync->enqueueUpsert(tx, "payments", existing.syncId);
    payment = requirePayment(tx, id);
  });
  return payment;
}

namespace {

// Voids (mode "void") or archives (mode "archive") a payment as withdrawPayment describes.
Payment withdrawPayment(TransactionContext& tx, int64_t id, const std::string& mode,
                        const DomainServices& services) {
  requirePermission(services, kPaymentResource, "delete");
  const bool archiving = mode == "archive";
  Payment payment;
  tx.withSavepoint([&](TransactionContext& tx) {
    const Payment existing = requirePayment(tx, id);
    // An archived payment refuses both modes, while a voided one refuses only a second void and
    // can still be archived.
    if (existing.archivedAt || (!archiving && existing.status == "voided"))
      throw PaymentError(archiving ? "payments.alreadyArchived" : "payments.alreadyVoided");
    if (owningCashDocument(tx, existing.referenceKind, existing.referenceId))
      throw PaymentError("documents.cash_payment_owned");
    const std::string now = nowIso(services);
    if (existing.status == "voided") {
      // Archiving a voided payment only hides it; its journals stay as they are.
      tx.runAsync("UPDATE payments SET archived_at = ?1, updated_at = ?1 WHERE id = ?2", {now, id});
    } else if (isOrdinaryPaymentWithAllocationHistory(tx, existing)) {
      // This path hands the whole withdrawal to cancelOrdinaryPayment, so none of the allocation
      // and journal steps of the last branch run for it.
      cancelOrdinaryPayment(tx, id, mode, services);
    } else {
      // Archiving sets archived_at but leaves the status as it was. The numbered parameters let
      // one timestamp fill several columns.
      tx.runAsync(archiving ? "UPDATE payments SET archived_at = ?1, updated_at = ?1 WHERE id = ?2"
                            : "UPDATE payments SET status = 'voided', voided_at = ?1, "
                              "updated_at = ?1 WHERE id = ?2",
                  {now, id});
      // Allocations removed earlier keep their own timestamps; only live ones get this one.
      tx.runAsync(
          "UPDATE payment_allocations SET archived_at = ?1, updated_at = ?1 "
          "WHERE payment_id = ?2 AND archived_at IS NULL",
          {now, id});
      const std::optional<Json> entry =
          tx.getFirstAsync("SELECT id FROM journal_entries WHERE sync_id = ?",
                           {journalEntrySyncIdForSource("payment", id, "payment")});
      // Without an entry, as for a draft, there is nothing to reverse and the other branch
      // applies. The reversal is dated on the day of the withdrawal, not the day of payment.
      if (existing.treasuryItemId && entry) {
        // A treasury payment keeps its journal and gains a dated reversal.
        const std::string today = now.substr(0, 10);
        tx.runAsync("UPDATE payments SET treasury_reversal_on = ? WHERE id = ?", {today, id});
        insertLinkedReversal(tx, integerMember(*entry, "id"),
                             {"payment", id, today,
                              paymentText("journal.cancelPayment") + " " + std::to_string(id)});
      } else {
        // Runs after the update above, so the payment now counts as voided or archived and its
        // entry is removed. Called earlier, it would post the entry again.
        postPaymentJournal(tx, id);
      }
    }
    services.audit->record(
        tx, {"payments", archiving ? "archive" : "delete", existing.syncId, Json::object()});
    // Unlike insert and update, a withdrawal is queued whatever the reference kind.
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(tx, "payments", existing.syncId);
    payment = requirePayment(tx, id);
  });
  return payment;
}

}  // namespace

Payment voidPaymentInTransaction(TransactionContext& tx, int64_t id,
                                 const DomainServices& services) {
  return withdrawPayment(tx, id, "void", services);
}

// A row with archived_at set is missing from listPayments even with includeVoided, whereas a
// payment that is only voided can still be listed that way.
Payment archivePaymentInTransaction(TransactionContext& tx, int64_t id,
                                    const DomainServices& services) {
  return withdrawPayment(tx, id, "archive", services);
}

}  // namespace kestrova::app
