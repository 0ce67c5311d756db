// Cash documents settled in full by the payments they own, posted through the engine's
// cash-document branch: the money lines replace the receivable, foreign tenders convert exactly,
// rounding is carried, unpaid documents and direct changes of their payments are refused.
#include "app/domain/payments/cash_documents.h"
#include "app/domain/payments/money_accounts.h"
#include "app/domain/payments/payment_allocations.h"
#include "tests/app/domain/payments/payments_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

// Base fixture for the cash document tests. Amounts here are integers in ten-thousandths of a
// currency unit, so 1000000 is 100.00. A journal line reads as side, ledger, amount in its own
// currency, then amount in base currency.
class CashDocumentTest : public PaymentsTest {
 protected:
  // GoogleTest builds a new fixture object for each test, and the base class is constructed first,
  // so fixture_ is ready when this opens its transaction. Every test therefore starts with the
  // euro till in place.
  CashDocumentTest() {
    transaction([&](TransactionContext& tx) {
      eurAccount_ = createMoneyAccount(tx, {"Euro till", Json::object(), "cash", "EUR", false},
                                       fixture_.services)
                        .id;
    });
  }

  // Inserts the submitted cash document, settles it, then posts its journal as its submit does.
  CashDocumentSettlementResult settleNew(const DocumentSpec& given,
                                         const std::vector<CashTender>& tenders, int64_t* id) {
    CashDocumentSettlementResult result;
    transaction([&](TransactionContext& tx) {
      *id = document(tx, given);
      // Settling comes between insert and posting because the journal takes its money lines from
      // the settlement; posted first, it would have no payments to show. All three steps share one
      // transaction, so a refusal undoes the insert too. The id pointer is dereferenced and must
      // not be null.
      result = settleCashDocument(tx, given.kind, *id, tenders, fixture_.services);
      postDocument(tx, given, *id);
    });
    return result;
  }

  // Rebuilds the journal id from kind and row id, for example je-invoice-7-document for invoice 7.
  static std::string documentEntry(const std::string& kind, int64_t id) {
    return "je-" + kind + "-" + std::to_string(id) + "-document";
  }

  // A euro row at a fixed 1.10 USD per EUR, paid into the euro till. Pass remainder as true for
  // the row that is to settle whatever is still owed after conversion.
  CashTender eurTender(int64_t units, bool remainder = false) {
    return CashTender{eurAccount_, "cash", "EUR", units, "1.10", std::nullopt, remainder};
  }

  int64_t eurAccount_ = 0;
};

TEST_F(CashDocumentTest, ACashInvoicePostsDebitCashInsteadOfTheReceivable) {
  const DocumentSpec given{.totalUnits = 1000000, .paymentType = "cash", .withParty = false};
  int64_t invoice = 0;
  // With no tenders given, the settlement makes one payment for the full 100.00 in the till
  // account, which is why a single payment id and a debit on ma-till are expected. The invoice
  // also has no party.
  const CashDocumentSettlementResult result = settleNew(given, {}, &invoice);
  ASSERT_EQ(result.paymentIds.size(), 1u);
  EXPECT_THAT(
      linesOf(documentEntry("invoice", invoice)),
      ElementsAre("credit sales_revenue 1000000/1000000", "debit money:ma-till 1000000/1000000"));
  // The document's journal carries the payment; the payment posts nothing of its own.
  EXPECT_THAT(linesOf(paymentEntry(result.paymentIds[0])), ::testing::IsEmpty());
  // Although the payment has no journal, it still needs an allocation row linking it to the
  // invoice for the full amount.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocations WHERE settlement_kind = 'immediate' "
                   "AND target_id = ? AND allocated_target_amount_minor = 1000000",
                   {invoice}),
            1);
}

TEST_F(CashDocumentTest, AEuroTenderSettlesAUsdInvoiceAtItsExactValue) {
  int64_t invoice = 0;
  // 90.91 EUR at 1.10 is 100.001 USD, which is 100.00 in whole cents. The row covers the invoice
  // without the remainder flag, and the money line carries 1000000 as its base value with no
  // rounding line.
  const CashDocumentSettlementResult result =
      settleNew({.totalUnits = 1000000, .paymentType = "cash"}, {eurTender(909100)}, &invoice);
  ASSERT_EQ(result.paymentIds.size(), 1u);
  EXPECT_EQ(scalar("SELECT allocated_target_amount_minor FROM payment_allocations WHERE id = ?",
                   {result.allocationIds[0]}),
            1000000);
  EXPECT_THAT(linesOf(documentEntry("invoice", invoice)),
              ElementsAre("credit sales_revenue 1000000/1000000",
                          ::testing::MatchesRegex("debit money:.* 909100/1000000")));
}

TEST_F(CashDocumentTest, AnAutomaticRemainderCarriesItsConversionRounding) {
  // 90.90 EUR at 1.10 is 99.99 USD; it settles the whole 100.00 and 0.01 is rounding.
  int64_t invoice = 0;
  // The remainder flag lets this row close the invoice although its value is 100 units short. The
  // money line keeps its converted 999900 and a separate line takes the 100, so the debits still
  // add up to 1000000.
  settleNew({.totalUnits = 1000000, .paymentType = "cash"}, {eurTender(909000, true)}, &invoice);
  EXPECT_THAT(linesOf(documentEntry("invoice", invoice)),
              ElementsAre("credit sales_revenue 1000000/1000000",
                          ::testing::MatchesRegex("debit money:.* 909000/999900"),
                          "debit settlement_rounding 100/100"));
}

TEST_F(CashDocumentTest, ACashBillCreditsCash) {
  int64_t bill = 0;
  // Money leaves the till for a bill, so the sides are swapped against an invoice. Both tenders
  // use the same account, yet their lines stay separate: 100000 and 150000, together the 250000
  // owed.
  settleNew({.kind = "bill", .totalUnits = 250000, .paymentType = "cash"},
            {CashTender{moneyAccountId(), "cash", "USD", 100000, "1", std::nullopt, false},
             CashTender{moneyAccountId(), "cash", "USD", 150000, "1", std::nullopt, false}},
            &bill);
  EXPECT_THAT(linesOf(documentEntry("bill", bill)),
              ElementsAre("debit other_expense 250000/250000", "credit money:ma-till 100000/100000",
                          "credit money:ma-till 150000/150000"));
}

TEST_F(CashDocumentTest, RefusesUnpaidOverpaidAndAmbiguousSettlements) {
  struct Refusal {
    std::vector<CashTender> tenders;
    std::string text;
  };
  // Against an invoice of 1000000 the cases are: half paid, two rows both claiming the remainder,
  // and 500000 too much.
  const std::vector<Refusal> refusals = {
      {{CashTender{moneyAccountId(), "cash", "USD", 500000, "1", std::nullopt, false}},
       "A cash transaction must be paid in full before it can be saved."},
      {{eurTender(500000, true), eurTender(409100, true)}, "Only one row may settle the remainder"},
      {{CashTender{moneyAccountId(), "cash", "USD", 1500000, "1", std::nullopt, false}},
       "Check payment amounts, accounts and dated exchange rates."},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.text);
    int64_t invoice = 0;
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                // The invoice is inserted inside the transaction that is about to fail, so the
                // empty tables checked after the loop show that the refusal takes the document
                // with it.
                invoice = document(tx, {.totalUnits = 1000000, .paymentType = "cash"});
                settleCashDocument(tx, "invoice", invoice, refusal.tenders, fixture_.services);
              }),
              refusal.text);
  }
  // These counts have to come before the next block, which leaves an invoice behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM invoices"), 0);

  // An unsettled cash document posts nothing at all.
  int64_t unsettled = 0;
  transaction([&](TransactionContext& tx) {
    unsettled = document(tx, {.totalUnits = 1000000, .paymentType = "cash"});
    // The exception is caught inside the callback, so the transaction ends normally and the
    // unsettled invoice stays stored for the journal check below.
    EXPECT_THROW(assertCashDocumentSettled(tx, "invoice", unsettled), PaymentError);
  });
  EXPECT_THAT(linesOf(documentEntry("invoice", unsettled)), ::testing::IsEmpty());
}

TEST_F(CashDocumentTest, ItsPaymentsChangeOnlyThroughTheDocument) {
  int64_t invoice = 0;
  const CashDocumentSettlementResult result =
      settleNew({.totalUnits = 1000000, .paymentType = "cash"}, {}, &invoice);
  const int64_t paymentId = result.paymentIds.at(0);
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              voidPaymentInTransaction(tx, paymentId, fixture_.services);
            }),
            "documents.cash_payment_owned");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              voidPaymentInTransaction(tx, paymentId, fixture_.services);
            }),
            "This payment belongs to a cash document. Cancel the document to reverse its "
            "payment.");
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              removePaymentAllocation(tx, result.allocationIds.at(0), fixture_.services);
            }),
            "documents.cash_payment_owned");
  // An ordinary payment that merely names the cash invoice as its reference is refused as well,
  // even without any allocation.
  PaymentInput extra = inflow("1.00");
  extra.referenceKind = "invoice";
  extra.referenceId = invoice;
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              createPaymentInTransaction(tx, extra, fixture_.services);
            }),
            "documents.cash_payment_owned");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments WHERE status = 'posted'"), 1);

  // Settling again (after an edit) replaces the payment; cancelling releases it.
  transaction([&](TransactionContext& tx) {
    // The invoice now gets a euro payment in place of the first one. The old row is kept with
    // status voided, so its id remains valid but differs from the new one.
    const CashDocumentSettlementResult again =
        settleCashDocument(tx, "invoice", invoice, {eurTender(909100)}, fixture_.services);
    EXPECT_NE(again.paymentIds.at(0), paymentId);
  });
  EXPECT_EQ(scalar("SELECT status = 'voided' FROM payments WHERE id = ?", {paymentId}), 1);
  transaction([&](TransactionContext& tx) {
    // One id comes back although the invoice has had two payments: the one voided by the second
    // settlement is not released again.
    EXPECT_EQ(releaseCashDocumentPayments(tx, "invoice", invoice, fixture_.services).size(), 1u);
    // The invoice is cancelled in the same transaction as the release; otherwise a submitted cash
    // invoice would be left with nothing paying it.
    tx.runAsync("UPDATE invoices SET docstatus = 2, cancelled_at = '2024-05-09' WHERE id = ?",
                {invoice});
  });
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments WHERE status = 'posted'"), 0);
}

}  // namespace
}  // namespace kestrova::app::testing
