// Payments through the real runtime on a real workspace database: numbering, the default money
// account, allocations with their journals, unapplied amounts, realised exchange differences,
// voiding, treasury payments and currency conversions. The ledger audit runs after every test.
#include "app/domain/ledger/posting_rules.h"
#include "app/domain/payments/currency_conversions.h"
#include "app/domain/payments/money_accounts.h"
#include "app/domain/payments/payment_allocations.h"
#include "app/domain/payments/treasury_items.h"
#include "tests/app/domain/payments/payments_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class PaymentJournalTest : public PaymentsTest {};

// Follows one amount of 100.00 through three forms: not applied, applied in full across two
// invoices, and applied in part.
TEST_F(PaymentJournalTest, AnInflowAllocatedToTwoInvoicesCreditsEachReceivable) {
  const int64_t first = document({.totalUnits = 600000});
  const int64_t second = document({.totalUnits = 900000});
  const Payment unapplied = createPayment(inflow("100.00"));
  // The number is the row id padded with zeros to six digits: id 7 gives PAY-000007.
  EXPECT_EQ(unapplied.number, "PAY-" + std::string(6 - std::to_string(unapplied.id).size(), '0') +
                                  std::to_string(unapplied.id));
  // Before any allocation the whole amount is a party credit.
  EXPECT_THAT(linesOf(paymentEntry(unapplied.id)),
              ElementsAre("debit money:ma-till 1000000/1000000",
                          "credit accounts_receivable 1000000/1000000"));

  // A new payment applied at once carries its allocations in its own journal.
  int64_t both = 0, partial = 0;
  const PaymentInput hundred = inflow("100.00");
  transaction([&](TransactionContext& tx) {
    // 600000 closes the first invoice and 400000 goes to the second, which keeps 500000 of its
    // 900000 open. Together they use up the payment, so no unapplied line is expected.
    both = createAllocatedPayment(
        tx, hundred, {{"invoice", first, 600000}, {"invoice", second, 400000}}, fixture_.services);
  });
  EXPECT_THAT(linesOf(paymentEntry(both)), ElementsAre("debit money:ma-till 1000000/1000000",
                                                       "credit accounts_receivable 600000/600000",
                                                       "credit accounts_receivable 400000/400000"));
  // Both credits hit the same ledger, so the description is what ties a line to its invoice.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_lines WHERE description = 'invoice " +
                   std::to_string(second) + " settlement'"),
            1);
  // Only 60.00 applied: the remaining 40.00 posts as an unapplied payment.
  const int64_t third = document({.totalUnits = 600000});
  transaction([&](TransactionContext& tx) {
    // The 400000 left over is credited to the receivable as well, which makes the lines look just
    // like those of the two-invoice payment. The description checked below tells them apart.
    partial = createAllocatedPayment(tx, hundred, {{"invoice", third, 600000}}, fixture_.services);
  });
  EXPECT_THAT(
      linesOf(paymentEntry(partial)),
      ElementsAre("debit money:ma-till 1000000/1000000", "credit accounts_receivable 600000/600000",
                  "credit accounts_receivable 400000/400000"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_lines WHERE description = 'Unapplied payment' "
                   "AND amount_minor = 400000"),
            1);
}

TEST_F(PaymentJournalTest, ForeignPaymentsRealiseGainsAndLosses) {
  // EUR invoices of 100.00 booked at 1.10 (110.00 USD each).
  int64_t eurAccount = 0;
  transaction([&](TransactionContext& tx) {
    eurAccount = createMoneyAccount(tx, {"Euro till", Json::object(), "cash", "EUR", false},
                                    fixture_.services)
                     .id;
  });
  // A EUR payment of 100.00 at the given rate applied at once to a new invoice.
  auto settle = [&](const std::string& rate) {
    // Every call needs a new invoice because the previous one has been settled in full. The base
    // total is fixed at 1100000, so a change in the payment's rate is the sole source of a
    // difference.
    const int64_t invoice = document(
        {.currency = "EUR", .rate = "1.10", .totalUnits = 1000000, .totalBaseUnits = 1100000});
    PaymentInput input = inflow("100.00", "EUR", rate);
    // The payment is in euros, so it needs an account in euros; a dollar account would be refused
    // for its currency.
    input.moneyAccountId = eurAccount;
    int64_t id = 0;
    transaction([&](TransactionContext& tx) {
      // The receivable is cleared at its booked 1100000 whatever the payment is worth, and the gap
      // goes to the exchange line. At 1.20 the money is worth 1200000, so 100000 is credited as a
      // gain; at 1.05 it is worth 1050000, so 50000 is debited as a loss.
      id = createAllocatedPayment(tx, input, {{"invoice", invoice, 1000000}}, fixture_.services);
    });
    return linesOf(paymentEntry(id));
  };
  // Worth 120.00 USD: a 10.00 gain.
  EXPECT_THAT(settle("1.20"), ElementsAre(::testing::StartsWith("debit money:"),
                                          "credit accounts_receivable 1000000/1100000",
                                          "credit realized_fx_gain 100000/100000"));
  // Worth 105.00 USD: a 5.00 loss.
  EXPECT_THAT(settle("1.05"), ElementsAre(::testing::StartsWith("debit money:"),
                                          "credit accounts_receivable 1000000/1100000",
                                          "debit realized_fx_loss 50000/50000"));
  // No difference: no exchange line.
  EXPECT_THAT(settle("1.10"), ElementsAre(::testing::StartsWith("debit money:"),
                                          "credit accounts_receivable 1000000/1100000"));
}

TEST_F(PaymentJournalTest, AllocationsAreRefusedOutsideTheirRules) {
  // The documents are five times the size of the 10.00 payment made below, so an amount can fit
  // the document and still exceed what the payment has left.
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
  // 100000 is the whole payment and fits the existing documents, so the first three rows are
  // refused for their target and not for their amount. The last two aim at a valid invoice: 200000
  // is more than the payment holds, and zero is refused under the same code.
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
  // None of the five refusals may leave an allocation row behind.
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
  // In a workspace seeded in Arabic (its main location bears the Arabic name), so is the account.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM locations WHERE sync_id = 'seed-location-main'"), 1);
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "UPDATE locations SET name = json_extract(names, '$.ar') "
        "WHERE sync_id = 'seed-location-main'");
  });
  PaymentInput wallet = inflow("1.00");
  wallet.moneyAccountId.reset();
  wallet.paymentMethod = "wallet";
  createPayment(wallet);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money_accounts WHERE kind = 'wallet' AND is_default = 1 "
                   "AND name = 'محفظة USD' AND json_extract(names, '$.en') = 'Wallet USD'"),
            1);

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

// Edits a draft successfully, then builds one payment for each state that forbids editing.
TEST_F(PaymentJournalTest, OnlyPlainDraftsCanBeEdited) {
  PaymentInput draftInput = inflow("7.00");
  draftInput.docstatus = 0;
  const Payment draft = createPayment(draftInput);
  PaymentInput corrected = inflow("9.00");
  corrected.notes = "corrected";
  corrected.docstatus = 1;  // editing keeps it a draft; submitting is its own step
  transaction([&](TransactionContext& tx) {
    // An edit changes the amount and notes but keeps the sync id, so the payment remains the same
    // record and its journal id does not move.
    const Payment updated = updatePaymentInTransaction(tx, draft.id, corrected, fixture_.services);
    EXPECT_EQ(updated.amountUnits, 90000);
    EXPECT_EQ(updated.notes, "corrected");
    EXPECT_EQ(updated.docstatus, 0);
    EXPECT_EQ(updated.syncId, draft.syncId);
  });
  EXPECT_THAT(linesOf(paymentEntry(draft.id)), ::testing::IsEmpty());
  // Submitting after the edit must post the corrected 9.00 and not the 7.00 first saved. It also
  // turns this draft into the submitted case used in the table below.
  transaction([&](TransactionContext& tx) { submitPayment(tx, draft.id, fixture_.services); });
  EXPECT_THAT(
      linesOf(paymentEntry(draft.id)),
      ElementsAre("debit money:ma-till 90000/90000", "credit accounts_receivable 90000/90000"));

  const Payment voided = createPayment(inflow("1.00"));
  transaction(
      [&](TransactionContext& tx) { voidPaymentInTransaction(tx, voided.id, fixture_.services); });
  const int64_t invoice = document({.totalUnits = 10000});
  const PaymentInput one = inflow("1.00");
  int64_t allocated = 0;
  transaction([&](TransactionContext& tx) {
    // The invoice is exactly as large as the payment, so the payment ends up fully allocated.
    allocated = createAllocatedPayment(tx, one, {{"invoice", invoice, 10000}}, fixture_.services);
  });
  // Copied from the draft input, so docstatus is still 0. Membership in a receipt group is then
  // the sole reason to refuse the edit.
  PaymentInput groupedInput = draftInput;
  groupedInput.receiptGroupSyncId = "receipt-1";
  groupedInput.receiptGroupOrdinal = 0;
  groupedInput.receiptGroupSize = 2;
  const Payment grouped = createPayment(groupedInput);
  struct Refusal {
    int64_t id;
    std::string code;
  };
  // The voided and allocated payments were submitted too, yet they must report their own code and
  // not the general one for submitted payments. The order of the checks in the update therefore
  // matters.
  for (const Refusal& refusal : std::vector<Refusal>{
           {draft.id, "payments.submittedNotEditable"},
           {voided.id, "payments.voided"},
           {allocated, "payments.allocatedNotEditable"},
           {grouped.id, "payments.combinedReceiptNotEditable"},
       }) {
    SCOPED_TRACE(refusal.code);
    EXPECT_EQ(failureCode([&](TransactionContext& tx) {
                updatePaymentInTransaction(tx, refusal.id, corrected, fixture_.services);
              }),
              refusal.code);
  }
  // The text is checked once more for the allocated case because it tells the user what to do
  // instead.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              updatePaymentInTransaction(tx, allocated, corrected, fixture_.services);
            }),
            "Allocated payments cannot be edited. Void the payment and record a new one.");
}

TEST_F(PaymentJournalTest, TreasuryPaymentsAndTheirCancellation) {
  int64_t item = 0;
  transaction([&](TransactionContext& tx) {
    // The item is inserted with plain SQL, and its kind of expense is what leads to the
    // other_expense ledger in the journal.
    item = tx.runAsync(
                 "INSERT INTO treasury_items (sync_id, name, kind) "
                 "VALUES ('ti-rent', 'Rent', 'expense')")
               .lastInsertRowId;
  });
  PaymentInput rent = inflow("250.00");
  // The helper builds a customer inflow, so the party is removed, the item set and the direction
  // turned round. Money going out credits the till.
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
  // Two lines mean that re-posting a voided payment neither removed the original entry nor added
  // its lines a second time.
  EXPECT_EQ(linesOf(paymentEntry(payment.id)).size(), 2u);
  // The reversal has an entry of its own with the same amounts on opposite sides, so the two
  // entries cancel out on both ledgers.
  EXPECT_THAT(
      linesOf("je-payment-" + std::to_string(payment.id) + "-reversal"),
      ElementsAre("credit other_expense 2500000/2500000", "debit money:ma-till 2500000/2500000"));
}

// A cash expense entered against a named expense item posts to other expense; the item is
// renamed, and once archived it takes no new payments.
TEST_F(PaymentJournalTest, TreasuryItemsAreEnteredAndTakeCashExpenses) {
  TreasuryItem rent;
  transaction([&](TransactionContext& tx) {
    rent = createTreasuryItem(tx, {"  Rent ", "expense", "Shop rent"}, fixture_.services);
  });
  EXPECT_EQ(rent.name, "Rent");
  EXPECT_EQ(rent.kind, "expense");
  const struct {
    TreasuryItemInput input;
  } invalid[] = {{{" ", "expense", ""}},
                 {{"Rent", "cost", ""}},
                 {{std::string(201, 'x'), "income", ""}},
                 {{"Rent", "income", std::string(1001, 'x')}}};
  for (const auto& c : invalid)
    EXPECT_EQ(failureCode([&](TransactionContext& tx) {
                createTreasuryItem(tx, c.input, fixture_.services);
              }),
              "treasuryItems.invalid")
        << c.input.name.size() << " " << c.input.kind;
  transaction([&](TransactionContext& tx) {
    updateTreasuryItem(tx, rent.id, {"Shop rent", "expense", ""}, fixture_.services);
  });

  PaymentInput paid = inflow("250.00");
  paid.partyId.reset();
  paid.treasuryItemId = rent.id;
  paid.direction = "outflow";
  const Payment payment = createPayment(paid);
  EXPECT_THAT(
      linesOf(paymentEntry(payment.id)),
      ElementsAre("debit other_expense 2500000/2500000", "credit money:ma-till 2500000/2500000"));

  transaction([&](TransactionContext& tx) {
    archiveTreasuryItem(tx, rent.id, fixture_.services);
    EXPECT_TRUE(listTreasuryItems(tx, {}).empty());
    EXPECT_EQ(listTreasuryItems(tx, {"expense", "shop", true}).size(), 1u);
  });
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              createPaymentInTransaction(tx, paid, fixture_.services);
            }),
            "treasuryItems.notFound");
  fixture_.permissions.allowAll = false;
  EXPECT_THROW(transaction([&](TransactionContext& tx) {
                 createTreasuryItem(tx, {"Water", "expense", ""}, fixture_.services);
               }),
               PermissionDeniedError);
  EXPECT_EQ(scalar("SELECT count(*) FROM treasury_items"), 1);
}

// A payment for neither a party nor an item would post to the receivable or payable with no
// party: it is refused whether submitted, saved as a draft, edited into one or submitted from one.
TEST_F(PaymentJournalTest, APaymentForNeitherAPartyNorAnItemIsRefused) {
  PaymentInput nobody = inflow("40.00");
  nobody.partyId.reset();
  PaymentInput draft = inflow("40.00");
  draft.docstatus = 0;
  const Payment saved = createPayment(draft);
  // A draft stored without a counterparty before the rule (as a peer could send it).
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE payments SET party_id = NULL WHERE id = ?", {saved.id});
  });
  for (const int docstatus : {1, 0}) {
    nobody.docstatus = docstatus;
    EXPECT_EQ(failureCode([&](TransactionContext& tx) {
                createPaymentInTransaction(tx, nobody, fixture_.services);
              }),
              "payments.counterpartyRequired")
        << docstatus;
  }
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              updatePaymentInTransaction(tx, saved.id, nobody, fixture_.services);
            }),
            "payments.counterpartyRequired");
  EXPECT_EQ(
      failureCode([&](TransactionContext& tx) { submitPayment(tx, saved.id, fixture_.services); }),
      "payments.counterpartyRequired");
  EXPECT_EQ(scalar("SELECT count(*) FROM payments"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0);
  EXPECT_EQ(paymentText("payments.counterpartyRequired", "en"),
            "Choose a customer, a vendor or a treasury item for this payment.");
}

// Covers the journal of a conversion, the refusal of an invalid one, and re-posting.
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
    // The values are positional: source and target account, amount given, amount received, fee
    // with its currency, then the rate of each side. Swapping two of the integers would still
    // compile, so keep to the order.
    conversion = createCurrencyConversion(tx,
                                          {till, eurAccount, 1100000, 1000000, 10000, "USD", "1",
                                           "1.12", "2024-05-03T12:00:00.000Z", std::nullopt, 1},
                                          fixture_.services);
  });
  // 1000000 at 1.12 is worth 1120000; less the 1100000 given up, that leaves 20000. The fee is not
  // part of this figure.
  EXPECT_EQ(conversion.fxGainLossBaseUnits, 20000);
  const std::string entry =
      "je-currency_conversion-" + std::to_string(conversion.id) + "-conversion";
  // The till is credited once with amount and fee together, 1110000. Debits of 1120000 and 10000
  // equal credits of 1110000 and 20000, both 1130000.
  EXPECT_THAT(linesOf(entry), ElementsAre(::testing::StartsWith("debit money:"),
                                          "debit currency_conversion_fee 10000/10000",
                                          "credit money:ma-till 1110000/1110000",
                                          "credit realized_fx_gain 20000/20000"));
  // The same account stands on both sides, so there is nothing to convert.
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              createCurrencyConversion(
                  tx,
                  {eurAccount, eurAccount, 1, 1, 0, "USD", "1", "1", "2024-05-03", std::nullopt, 1},
                  fixture_.services);
            }),
            "conversions.invalid");
  // Re-posting through the registry gives the same lines.
  const std::vector<std::string> before = linesOf(entry);
  // The lines were copied before this call, so the comparison would catch a rebuild that doubled,
  // dropped or reordered any of them.
  transaction([&](TransactionContext& tx) {
    rebuildPostingForSource(tx, "currency_conversion", conversion.id);
  });
  EXPECT_EQ(linesOf(entry), before);
}

}  // namespace
}  // namespace kestrova::app::testing
