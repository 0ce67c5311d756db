// Payments through the real runtime on a real workspace database: numbering, the default money
// account, allocations with their journals, unapplied amounts, realised exchange differences,
// voiding, treasury payments and currency conversions. The ledger audit runs after every test.
#include "app/domain/ledger/posting_rules.h"
#include "app/domain/payments/currency_conversions.h"
#include "app/domain/payments/money_accounts.h"
#include "app/domain/payments/payment_allocations.h"
#include "tests/app/domain/payments/payments_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

class PaymentJournalTest : public PaymentsTest {
 protected:
  PaymentAllocation allocate(int64_t paymentId, const std::string& kind, int64_t targetId,
                             int64_t units, std::optional<Ratio> rate = std::nullopt) {
    PaymentAllocation allocation;
    transaction([&](TransactionContext& tx) {
      allocation = createPaymentAllocation(
          tx, {paymentId, kind, targetId, units, std::nullopt, rate}, fixture_.services);
    });
    return allocation;
  }
};

TEST_F(PaymentJournalTest, AnInflowAllocatedToTwoInvoicesCreditsEachReceivable) {
  const int64_t first = document({.totalUnits = 600000});
  const int64_t second = document({.totalUnits = 900000});
  const Payment payment = createPayment(inflow("100.00"));
  EXPECT_EQ(payment.number, "PAY-" + std::string(6 - std::to_string(payment.id).size(), '0') +
                                std::to_string(payment.id));
  // Before any allocation the whole amount is a party credit.
  EXPECT_THAT(linesOf(paymentEntry(payment.id)),
              ElementsAre("debit money:ma-till 1000000/1000000",
                          "credit accounts_receivable 1000000/1000000"));

  allocate(payment.id, "invoice", first, 600000);
  // Only 60.00 applied: the remaining 40.00 posts as an unapplied payment.
  EXPECT_THAT(
      linesOf(paymentEntry(payment.id)),
      ElementsAre("debit money:ma-till 1000000/1000000", "credit accounts_receivable 600000/600000",
                  "credit accounts_receivable 400000/400000"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_lines WHERE description = 'Unapplied payment'"),
            1);

  const PaymentAllocation rest = allocate(payment.id, "invoice", second, 400000);
  EXPECT_THAT(
      linesOf(paymentEntry(payment.id)),
      ElementsAre("debit money:ma-till 1000000/1000000", "credit accounts_receivable 600000/600000",
                  "credit accounts_receivable 400000/400000"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_lines WHERE description = 'Unapplied payment'"),
            0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_lines WHERE description = 'invoice " +
                   std::to_string(second) + " settlement'"),
            1);

  // Nothing more is open on the payment; removing an allocation makes it unapplied again.
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              createPaymentAllocation(tx, allocationRequest(payment.id, "invoice", second, 100),
                                      fixture_.services);
            }),
            "allocation.exceedsBalance");
  transaction(
      [&](TransactionContext& tx) { removePaymentAllocation(tx, rest.id, fixture_.services); });
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_lines WHERE description = 'Unapplied payment' "
                   "AND amount_minor = 400000"),
            1);
}

TEST_F(PaymentJournalTest, ForeignPaymentsRealiseGainsAndLosses) {
  // EUR invoices of 100.00 booked at 1.10 (110.00 USD each).
  const int64_t gainInvoice = document(
      {.currency = "EUR", .rate = "1.10", .totalUnits = 1000000, .totalBaseUnits = 1100000});
  const int64_t lossInvoice = document(
      {.currency = "EUR", .rate = "1.10", .totalUnits = 1000000, .totalBaseUnits = 1100000});
  const int64_t evenInvoice = document(
      {.currency = "EUR", .rate = "1.10", .totalUnits = 1000000, .totalBaseUnits = 1100000});
  int64_t eurAccount = 0;
  transaction([&](TransactionContext& tx) {
    eurAccount = createMoneyAccount(tx, {"Euro till", Json::object(), "cash", "EUR", false},
                                    fixture_.services)
                     .id;
  });
  auto eur = [&](const std::string& rate) {
    PaymentInput input = inflow("100.00", "EUR", rate);
    input.moneyAccountId = eurAccount;
    return createPayment(input);
  };

  const Payment gain = eur("1.20");  // worth 120.00 USD: a 10.00 gain
  allocate(gain.id, "invoice", gainInvoice, 1000000);
  EXPECT_THAT(linesOf(paymentEntry(gain.id)),
              ElementsAre(::testing::StartsWith("debit money:"),
                          "credit accounts_receivable 1000000/1100000",
                          "credit realized_fx_gain 100000/100000"));

  const Payment loss = eur("1.05");  // worth 105.00 USD: a 5.00 loss
  allocate(loss.id, "invoice", lossInvoice, 1000000);
  EXPECT_THAT(linesOf(paymentEntry(loss.id)),
              ElementsAre(::testing::StartsWith("debit money:"),
                          "credit accounts_receivable 1000000/1100000",
                          "debit realized_fx_loss 50000/50000"));

  const Payment even = eur("1.10");  // no difference: no exchange line
  allocate(even.id, "invoice", evenInvoice, 1000000);
  EXPECT_THAT(linesOf(paymentEntry(even.id)),
              ElementsAre(::testing::StartsWith("debit money:"),
                          "credit accounts_receivable 1000000/1100000"));
}

TEST_F(PaymentJournalTest, AllocationsAreRefusedOutsideTheirRules) {
  const int64_t invoice = document({.totalUnits = 500000});
  const int64_t bill = document({.kind = "bill", .totalUnits = 500000});
  const int64_t cash = document({.totalUnits = 500000, .paymentType = "cash"});
  const Payment payment = createPayment(inflow("10.00"));
  struct Refusal {
    std::string kind;
    int64_t id;
    int64_t units;
    std::string code;
  };
  for (const Refusal& refusal : std::vector<Refusal>{
           {"bill", bill, 100000, "allocation.ineligible"},              // wrong direction
           {"invoice", invoice + 100, 100000, "allocation.ineligible"},  // no such document
           {"invoice", cash, 100000, "documents.cash_payment_owned"},
           {"invoice", invoice, 200000, "allocation.exceedsBalance"},  // more than the payment
           {"invoice", invoice, 0, "allocation.exceedsBalance"},
       }) {
    SCOPED_TRACE(refusal.code);
    EXPECT_EQ(failureCode([&](TransactionContext& tx) {
                createPaymentAllocation(
                    tx, allocationRequest(payment.id, refusal.kind, refusal.id, refusal.units),
                    fixture_.services);
              }),
              refusal.code);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocations"), 0);
}

TEST_F(PaymentJournalTest, NumbersDefaultAccountsDraftsAndVoids) {
  // Without a money account the default of the currency and method is created once.
  PaymentInput bank = inflow("5.00");
  bank.moneyAccountId.reset();
  bank.paymentMethod = "bank";
  const Payment first = createPayment(bank);
  const Payment second = createPayment(bank);
  EXPECT_EQ(first.moneyAccountId, second.moneyAccountId);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money_accounts WHERE kind = 'bank' AND is_default = 1 "
                   "AND name = 'Bank USD'"),
            1);
  EXPECT_EQ(*second.sequence, *first.sequence + 1);

  PaymentInput wrong = inflow("5.00", "EUR", "1.1");
  wrong.moneyAccountId = moneyAccountId();  // a USD account
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              createPaymentInTransaction(tx, wrong, fixture_.services);
            }),
            "moneyAccounts.currencyMismatch");
  PaymentInput advance = inflow("5.00", "EUR", "1.1");
  advance.moneyAccountId.reset();
  advance.partyPostingTreatment = "advance";
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              createPaymentInTransaction(tx, advance, fixture_.services);
            }),
            "paymentEntry.advanceRequiresBaseCurrency");
  PaymentInput grouped = inflow("5.00");
  grouped.receiptGroupSyncId = "group";
  grouped.receiptGroupOrdinal = 2;
  grouped.receiptGroupSize = 2;
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              createPaymentInTransaction(tx, grouped, fixture_.services);
            }),
            "payments.invalidReceiptGrouping");

  // A draft has no number and no journal until it is submitted.
  PaymentInput draftInput = inflow("7.00");
  draftInput.docstatus = 0;
  const Payment draft = createPayment(draftInput);
  EXPECT_FALSE(draft.sequence.has_value());
  EXPECT_THAT(linesOf(paymentEntry(draft.id)), ::testing::IsEmpty());
  transaction([&](TransactionContext& tx) { submitPayment(tx, draft.id, fixture_.services); });
  EXPECT_EQ(linesOf(paymentEntry(draft.id)).size(), 2u);

  // An advance posts to the customer advances ledger; voiding removes the journal.
  PaymentInput advanceInput = inflow("3.00");
  advanceInput.partyPostingTreatment = "advance";
  const Payment advancePayment = createPayment(advanceInput);
  EXPECT_THAT(
      linesOf(paymentEntry(advancePayment.id)),
      ElementsAre("debit money:ma-till 30000/30000",
                  ::testing::MatchesRegex("credit chart:.*:customer_advances 30000/30000")));
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(voidPaymentInTransaction(tx, advancePayment.id, fixture_.services).status, "voided");
  });
  EXPECT_THAT(linesOf(paymentEntry(advancePayment.id)), ::testing::IsEmpty());
}

TEST_F(PaymentJournalTest, TreasuryPaymentsAndTheirCancellation) {
  int64_t item = 0;
  transaction([&](TransactionContext& tx) {
    item = tx.runAsync(
                 "INSERT INTO treasury_items (sync_id, name, kind) "
                 "VALUES ('ti-rent', 'Rent', 'expense')")
               .lastInsertRowId;
  });
  PaymentInput rent = inflow("250.00");
  rent.partyId.reset();
  rent.treasuryItemId = item;
  rent.direction = "outflow";
  const Payment payment = createPayment(rent);
  EXPECT_THAT(
      linesOf(paymentEntry(payment.id)),
      ElementsAre("debit other_expense 2500000/2500000", "credit money:ma-till 2500000/2500000"));
  transaction(
      [&](TransactionContext& tx) { voidPaymentInTransaction(tx, payment.id, fixture_.services); });
  // The original stays (also when re-posted); a dated reversal cancels it.
  transaction([&](TransactionContext& tx) { rebuildPostingForSource(tx, "payment", payment.id); });
  EXPECT_EQ(linesOf(paymentEntry(payment.id)).size(), 2u);
  EXPECT_THAT(
      linesOf("je-payment-" + std::to_string(payment.id) + "-reversal"),
      ElementsAre("credit other_expense 2500000/2500000", "debit money:ma-till 2500000/2500000"));
}

TEST_F(PaymentJournalTest, CurrencyConversionsPostCarryingValueFeeAndDifference) {
  int64_t eurAccount = 0;
  transaction([&](TransactionContext& tx) {
    eurAccount = createMoneyAccount(tx, {"Euro bank", Json::object(), "bank", "EUR", false},
                                    fixture_.services)
                     .id;
  });
  // 110.00 USD (plus a 1.00 fee) buy 100.00 EUR valued at 1.12: a 2.00 gain.
  const int64_t till = moneyAccountId();
  CurrencyConversion conversion;
  transaction([&](TransactionContext& tx) {
    conversion = createCurrencyConversion(tx,
                                          {till, eurAccount, 1100000, 1000000, 10000, "USD", "1",
                                           "1.12", "2024-05-03T12:00:00.000Z", std::nullopt, 1},
                                          fixture_.services);
  });
  EXPECT_EQ(conversion.fxGainLossBaseUnits, 20000);
  const std::string entry =
      "je-currency_conversion-" + std::to_string(conversion.id) + "-conversion";
  EXPECT_THAT(linesOf(entry), ElementsAre(::testing::StartsWith("debit money:"),
                                          "debit currency_conversion_fee 10000/10000",
                                          "credit money:ma-till 1110000/1110000",
                                          "credit realized_fx_gain 20000/20000"));
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              createCurrencyConversion(
                  tx,
                  {eurAccount, eurAccount, 1, 1, 0, "USD", "1", "1", "2024-05-03", std::nullopt, 1},
                  fixture_.services);
            }),
            "conversions.invalid");
  // Re-posting through the registry gives the same lines.
  const std::vector<std::string> before = linesOf(entry);
  transaction([&](TransactionContext& tx) {
    rebuildPostingForSource(tx, "currency_conversion", conversion.id);
  });
  EXPECT_EQ(linesOf(entry), before);
}

}  // namespace
}  // namespace kestrova::app::testing
