/*
 * Builds the journal entry of a payment from its current state and replaces the one posted before,
 * so it can be called again after a change. The money account takes one side; the other is made of
 * settled documents with their exchange and rounding lines, any unapplied rest, or a single party,
 * income or expense line when nothing is allocated. A payment that should have no entry gets its
 * earlier postings emptied instead. The allocation rows must be stored before posting, since they
 * are read from the database here.
 */
#include "app/domain/payments/payment_journal.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/payments/allocation_actions.h"
#include "app/domain/payments/cash_documents.h"
#include "app/domain/payments/money_accounts.h"
#include "app/domain/payments/payment_allocations.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/payments.h"

namespace kestrova::app {
namespace {

double rateOf(int64_t baseUnits, int64_t units) {
  // With zero units there is nothing to divide by, and the line gets a neutral rate of 1.
  return units == 0 ? 1.0 : static_cast<double>(baseUnits) / static_cast<double>(units);
}

}  // namespace

PostingLine exactUnitsLine(std::string account, std::string direction, int64_t units,
                           const std::string& currency, int64_t baseUnits,
                           const std::string& baseCurrency) {
  PostingLine line;
  line.accountCode = std::move(account);
  line.direction = std::move(direction);
  line.currency = currency;
  line.baseCurrency = baseCurrency;
  // Both amounts are passed as whole units, and the rate is derived from them: 10000 units with
  // 12000 base units give 1.2.
  line.exactUnits = ExactUnits{units, baseUnits};
  line.exchangeRate = rateOf(baseUnits, units);
  return line;
}

// Kinds other than invoice and credit_note, unknown ones included, fall to accounts_payable.
std::string settledDocumentAccount(const std::string& targetKind) {
  return targetKind == "invoice" || targetKind == "credit_note" ? "accounts_receivable"
                                                                : "accounts_payable";
}

// Settling takes away the document's open balance, so it posts on the opposite side: an invoice
// leaves a receivable debit and is credited, a bill leaves a payable credit and is debited. Credit
// notes and debit notes run the other way on the same two accounts.
bool settlingCreditsDocument(const std::string& targetKind) {
  return targetKind == "invoice" || targetKind == "debit_note";
}

std::vector<PostingLine> reversedLines(std::vector<PostingLine> lines) {
  // Only the sides are swapped; amounts, accounts, parties and rates stay, so the result cancels
  // the original lines exactly.
  for (PostingLine& line : lines)
    line.direction = line.direction == "debit" ? "credit" : "debit";
  return lines;
}

namespace {

PostingLine unitsLine(std::string account, std::string direction, int64_t units,
                      const std::string& currency, int64_t baseUnits,
                      const std::string& baseCurrency) {
  return exactUnitsLine(std::move(account), std::move(direction), units, currency, baseUnits,
                        baseCurrency);
}

const char* opposite(bool debit) {
  return debit ? "credit" : "debit";
}

// The document is cleared at its historical base value, which may differ from that of the payment.
// For an invoice with 11000 against a payment part of 12000, the settled line credits 11000, and
// the other 1000 must come from the exchange and rounding lines for the entry to balance.
void appendAllocationLines(std::vector<PostingLine>& lines, const Payment& payment,
                           const PaymentAllocation& allocation) {
  PostingLine settled =
      unitsLine(settledDocumentAccount(allocation.targetKind),
                settlingCreditsDocument(allocation.targetKind) ? "credit" : "debit",
                allocation.allocatedTargetUnits, allocation.targetCurrency,
                allocation.targetBaseUnits, payment.baseCurrency);
  settled.partyId = allocation.partyId;
  settled.description = allocation.targetKind + " " + std::to_string(allocation.targetId) + " " +
                        paymentText("journal.settlement");
  lines.push_back(std::move(settled));
  if (std::optional<PostingLine> exchange =
          realizedExchangeLine(allocation.fxGainLossBaseUnits, payment.baseCurrency))
    lines.push_back(std::move(*exchange));
  if (allocation.roundingBaseUnits != 0) {
    // The sign chooses the side and the line carries the size: -3 becomes a debit of 3. Currency
    // and base currency are the same, so the rate comes out as 1.
    const int64_t units = std::llabs(allocation.roundingBaseUnits);
    PostingLine rounding =
        unitsLine("settlement_rounding", allocation.roundingBaseUnits > 0 ? "credit" : "debit",
                  units, payment.baseCurrency, units, payment.baseCurrency);
    rounding.description = paymentText("journal.paymentSettlementDifference");
    lines.push_back(std::move(rounding));
  }
}

// The advance ledgers are nodes of the installed chart template (code chart:<template>:<node>);
// the receivable and payable are posting roles.
std::string partyAccountCode(TransactionContext& tx, const std::string& direction, bool advance) {
  const std::string account = partyPaymentAccount(direction, advance);
  if (!advance)
    return account;
  const std::optional<InstalledChart> chart = installedChart(tx);
  // Without an installed chart there is no advance ledger to name, so the posting is refused.
  if (!chart)
    throw PaymentError("paymentEntry.invalid");
  // With a template key of "retail", an inflow advance gives "chart:retail:customer_advances".
  return "chart:" + chart->templateKey + ":" + account;
}

std::vector<PostingLine> counterLines(TransactionContext& tx, const Payment& payment) {
  const bool inflow = payment.direction == "inflow";
  std::vector<PostingLine> lines;
  const std::vector<PaymentAllocation> allocations = journalAllocationsOfPayment(tx, payment.id);
  // A treasury item is booked as income or expense only while the payment has no allocations; with
  // allocations it takes the same path as other payments below.
  if (payment.treasuryItemId && allocations.empty()) {
    lines.push_back(unitsLine(inflow ? "other_income" : "other_expense", opposite(inflow),
                              payment.amountUnits, payment.currency, payment.baseAmountUnits,
                              payment.baseCurrency));
    return lines;
  }
  // Nothing is applied, so the whole amount goes to the party on one line. A partyPostingTreatment
  // sends it to the advance ledger in place of the receivable or payable.
  if (allocations.empty()) {
    PostingLine party = unitsLine(
        partyAccountCode(tx, payment.direction, payment.partyPostingTreatment.has_value()),
        opposite(inflow), payment.amountUnits, payment.currency, payment.baseAmountUnits,
        payment.baseCurrency);
    party.partyId = payment.partyId;
    lines.push_back(std::move(party));
    return lines;
  }
  int64_t appliedUnits = 0, appliedBase = 0;
  for (const PaymentAllocation& allocation : allocations) {
    appendAllocationLines(lines, payment, allocation);
    appliedUnits += allocation.allocatedPaymentUnits;
    appliedBase += allocation.paymentBaseUnits;
  }
  // From a payment of 10000 units worth 12000 in base, with 6000 and 7200 applied, 4000 and 4800
  // remain for the party. The rest uses the ordinary receivable or payable; eligibleDocument
  // refuses payments with a partyPostingTreatment, so no advance ledger is chosen here.
  const int64_t restUnits = payment.amountUnits - appliedUnits;
  const int64_t restBase = payment.baseAmountUnits - appliedBase;
  if (restUnits > 0 && restBase >= 0) {
    PostingLine rest =
        unitsLine(inflow ? "accounts_receivable" : "accounts_payable", opposite(inflow), restUnits,
                  payment.currency, restBase, payment.baseCurrency);
    rest.partyId = payment.partyId;
    rest.description = paymentText("journal.unappliedPayment");
    lines.push_back(std::move(rest));
  }
  return lines;
}

}  // namespace

// For an advance this is only the node name within the chart; partyAccountCode adds the template
// prefix needed for posting.
std::string partyPaymentAccount(const std::string& direction, bool advance) {
  if (advance)
    return direction == "inflow" ? "customer_advances" : "supplier_advances";
  return direction == "inflow" ? "accounts_receivable" : "accounts_payable";
}

// Kind, event, date and description are all strings, so swapped arguments would compile; the order
// needs care at each call.
PostingSource postingSourceOf(std::string kind, int64_t id, std::string event,
                              std::string effectiveAt, std::string description) {
  PostingSource source;
  source.sourceKind = std::move(kind);
  source.sourceId = id;
  source.sourceEvent = std::move(event);
  source.effectiveAt = std::move(effectiveAt);
  source.description = std::move(description);
  return source;
}

void removePostingIfAny(TransactionContext& tx, const std::string& kind, int64_t id,
                        const std::string& event) {
  const std::optional<Json> entry =
      tx.getFirstAsync("SELECT effective_at FROM journal_entries WHERE sync_id = ?",
                       {journalEntrySyncIdForSource(kind, id, event)});
  // Leaving early avoids posting an empty entry for a source that never had one.
  if (!entry)
    return;
  // The stored date is used again, so emptying the entry does not move it to another day.
  PostingSource source =
      postingSourceOf(kind, id, event, entry->at("effective_at").get<std::string>(), "");
  replacePosting(tx, source, {});
}

void postPaymentJournal(TransactionContext& tx, int64_t paymentId) {
  PostingSource source = postingSourceOf("payment", paymentId, "payment", "", "");
  const std::optional<Payment> payment = findPayment(tx, paymentId);
  // A cancelled treasury payment keeps its journal; its linked reversal cancels it. So does a
  // payment cancelled through an allocation action; its cancellation entry reverses it.
  const bool keepsOriginal = payment && payment->docstatus == 1 &&
                             ((payment->treasuryItemId && payment->treasuryReversalOn) ||
                              (payment->hasAllocationBasis && payment->allocationCancellationDate));
  // The missing payment is tested first because the later conditions read its fields. A payment
  // owned by a complete cash document gets no entry of its own here.
  if (!payment || !(payment->isLive() || keepsOriginal) || payment->amountUnits <= 0 ||
      isOwnedByCompleteCashDocument(tx, *payment)) {
    removePostingIfAny(tx, "payment", paymentId, "payment");
    removePostingIfAny(tx, "payment", paymentId, "allocation");
    return;
  }
  // paidAt is cut to its first ten characters, the calendar day, so the time of payment does not
  // reach the ledger.
  source.effectiveAt = payment->paidAt.substr(0, 10);
  source.description = paymentText("journal.payment") + " " + std::to_string(paymentId);
  const MoneyAccount account = requireMoneyAccount(tx, payment->moneyAccountId);
  const bool inflow = payment->direction == "inflow";
  PostingLine money =
      unitsLine(moneyPostingRole(account.kind), inflow ? "debit" : "credit", payment->amountUnits,
                payment->currency, payment->baseAmountUnits, payment->baseCurrency);
  // This replaces the rate derived from rounded units with the recorded one: 333 units at 1.2345
  // give 411 base units, and dividing back would give about 1.2342.
  money.exchangeRate = payment->exchangeRate;
  money.moneyAccountId = account.id;
  std::vector<PostingLine> lines;
  // The money line opens an inflow entry and closes an outflow entry.
  if (inflow)
    lines.push_back(money);
  for (PostingLine& line : counterLines(tx, *payment))
    lines.push_back(std::move(line));
  if (!inflow)
    lines.push_back(money);
  replacePosting(tx, source, std::move(lines));
  // This runs after the original entry is in place, for live payments as well as for cancelled
  // ones that keep their entry.
  postPaymentCancellationJournal(tx, *payment);
}

}  // namespace kestrova::app
