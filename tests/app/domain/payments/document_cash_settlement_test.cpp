// Cash documents submitted through the documents module with the payments module settling them:
// the draft's tender rows are read, an unpaid document is refused with nothing written, a foreign
// tender settles the document's exact value, and cancelling releases the payments.
#include "app/domain/payments/document_cash_settlement.h"

#include "app/domain/documents/documents.h"
#include "app/domain/payments/accepted_differences.h"
#include "app/domain/payments/money_accounts.h"
#include "tests/app/domain/payments/payments_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::UnorderedElementsAre;

// Runs whole documents from JSON input through the documents module, with the payment settlement
// plugged in as a collaborator, instead of calling the settlement directly.
class DocumentCashSettlementTest : public PaymentsTest {
 protected:
  // One item at 100.00 gives a total of 100.00 USD, so a test varies just the tender rows. The
  // rows are taken by value and moved into the input.
  static Json cashInvoice(Json tenders) {
    return {{"currency", "USD"},
            {"issuedAt", "2024-05-01"},
            {"paymentType", "cash"},
            {"cashTenders", std::move(tenders)},
            {"items", Json::array({{{"name", "Tea"}, {"quantity", 1}, {"unitPrice", "100.00"}}})}};
  }

  // The settlement object lives on the stack of this callback and the collaborators hold a plain
  // pointer to it. Work must finish with them before it returns and must not keep them.
  void withCollaborators(
      const std::function<void(TransactionContext&, const DocumentCollaborators&)>& work) {
    transaction([&](TransactionContext& tx) {
      PaymentDocumentSettlement settlement(fixture_.services);
      const DocumentCollaborators collaborators{nullptr, &settlement};
      work(tx, collaborators);
    });
  }

  int64_t submit(const Json& input) {
    int64_t id = 0;
    withCollaborators([&](TransactionContext& tx, const DocumentCollaborators& collaborators) {
      // The id is read from the returned JSON; at() throws if the key is absent, which fails the
      // test instead of returning 0.
      id = createSubmittedDocument(tx, DocumentKind::Invoice, input, fixture_.services,
                                   collaborators)
               .at("id")
               .get<int64_t>();
    });
    return id;
  }

  // Finds the journal by the invoice it came from instead of by a constructed id. An invoice
  // without a journal gives an empty list, so a missing posting shows up as a mismatch in the
  // caller's expectation.
  std::vector<std::string> documentLines(int64_t invoiceId) {
    std::string syncId;
    transaction([&](TransactionContext& tx) {
      const auto row = tx.getFirstAsync(
          "SELECT sync_id FROM journal_entries WHERE source_kind = 'invoice' AND source_id = ?",
          {invoiceId});
      if (row)
        syncId = row->at("sync_id").get<std::string>();
    });
    return syncId.empty() ? std::vector<std::string>{} : linesOf(syncId);
  }
};

TEST_F(DocumentCashSettlementTest, APaidCashInvoiceDebitsTheTillAndCancellingReleasesItsPayment) {
  // The tender row has just an amount. Account, currency and rate are left to their defaults, and
  // the money lands in the ledger named by cashLedger().
  const int64_t invoice = submit(cashInvoice(Json::array({{{"amount", "100.00"}}})));
  EXPECT_THAT(documentLines(invoice),
              UnorderedElementsAre("credit sales_revenue 1000000/1000000",
                                   "debit " + cashLedger() + " 1000000/1000000"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments WHERE reference_kind = 'invoice' AND "
                   "reference_id = ? AND status != 'voided'",
                   {invoice}),
            1);

  withCollaborators([&](TransactionContext& tx, const DocumentCollaborators& collaborators) {
    // Cancelling goes through the same collaborators as submitting, since the settlement is what
    // voids the payment. The count of payments not voided drops from 1 to 0.
    cancelDocument(tx, DocumentKind::Invoice, invoice, fixture_.services, collaborators);
  });
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments WHERE reference_kind = 'invoice' AND "
                   "reference_id = ? AND status != 'voided'",
                   {invoice}),
            0);
}

TEST_F(DocumentCashSettlementTest, AnUnderpaidOrMalformedTenderWritesNothing) {
  // The rows are, in order: 60.00 on a total of 100.00, an amount given as a JSON number instead
  // of a string, a bare string where an object is expected, and a text account id where a number
  // is expected.
  for (const Json& tenders : {Json::array({{{"amount", "60.00"}}}), Json::array({{{"amount", 60}}}),
                              Json::array({"100.00"}),
                              Json::array({{{"amount", "100.00"}, {"moneyAccountId", "till"}}})}) {
    SCOPED_TRACE(tenders.dump());
    const std::string code = failureCode([&](TransactionContext& tx) {
      PaymentDocumentSettlement settlement(fixture_.services);
      createSubmittedDocument(tx, DocumentKind::Invoice, cashInvoice(tenders), fixture_.services,
                              {nullptr, &settlement});
    });
    // Either code passes for any of the rows; the failing code is printed when neither matches.
    EXPECT_TRUE(code == "documents.cash_settlement_required" || code == "paymentEntry.invalid")
        << code;
    // Checked inside the loop so that a row that leaves something behind is reported under its own
    // trace, and the next row starts from empty tables.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM invoices"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments"), 0);
  }
}

TEST_F(DocumentCashSettlementTest, AEuroTenderRowSettlesTheDocumentsExactValue) {
  int64_t euroTill = 0;
  transaction([&](TransactionContext& tx) {
    euroTill = createMoneyAccount(tx, {"Euro till", Json::object(), "cash", "EUR", false},
                                  fixture_.services)
                   .id;
  });
  // 90.91 EUR at 1.10 is 100.001 USD, settled as exactly 100.00 without a remainder flag in the
  // row. The account id goes in as a number.
  const int64_t invoice = submit(cashInvoice(Json::array({{{"amount", "90.91"},
                                                           {"currency", "EUR"},
                                                           {"rate", "1.10"},
                                                           {"moneyAccountId", euroTill}}})));
  // The allocation is measured in the invoice's currency. COALESCE turns the sum over no rows into
  // 0, so a missing allocation fails as 0 against 1000000.
  EXPECT_EQ(
      scalar("SELECT COALESCE(SUM(allocated_target_amount_minor), 0) FROM payment_allocations "
             "WHERE target_id = ?",
             {invoice}),
      1000000);
  // The payment itself keeps its own currency: 909100 is the 90.91 EUR handed over, not its dollar
  // value.
  EXPECT_EQ(
      scalar(
          "SELECT amount_minor FROM payments WHERE reference_kind = 'invoice' AND reference_id = ?",
          {invoice}),
      909100);
}

// A cash invoice paid 99.97 on 100.00: the saved draft's tenders are reviewed, and the draft is
// submitted for the first time with the reviewed difference accepted. A stale acceptance refuses
// the submission and writes nothing.
TEST_F(DocumentCashSettlementTest, ADraftIsFirstSubmittedWithItsReviewedDifferenceAccepted) {
  Json input = cashInvoice(Json::array({{{"amount", "99.97"}}}));
  int64_t invoice = 0;
  SettlementReview review;
  // The draft is saved before the review because the review looks the invoice up by id.
  transaction([&](TransactionContext& tx) {
    invoice = saveDocumentDraft(tx, DocumentKind::Invoice, input, std::nullopt, fixture_.services)
                  .at("id")
                  .get<int64_t>();
    // A tender row that names no currency takes it from these defaults, so the currency has to be
    // set before the rows are parsed.
    CashSettlementRequest defaults;
    defaults.currency = defaults.baseCurrency = "USD";
    review = reviewTenderSettlement(tx, "invoice", invoice,
                                    cashTendersFromJson(input.at("cashTenders"), defaults));
  });
  // 1000000 owed less 999700 tendered leaves 300, which is 0.03.
  EXPECT_EQ(review.difference, 300);

  // Saves the draft again with the given acceptance and submits it in one transaction, so a
  // refused submission also drops that save. The shared input is overwritten on every call. An
  // empty string means it went through.
  const auto submitWith = [&](const Json& acceptance) {
    input["cashAcceptance"] = acceptance;
    return failureCode([&](TransactionContext& tx) {
      saveDocumentDraft(tx, DocumentKind::Invoice, input, invoice, fixture_.services);
      PaymentDocumentSettlement settlement(fixture_.services);
      submitSavedDocument(tx, DocumentKind::Invoice, invoice, input, fixture_.services,
                          {nullptr, &settlement});
    });
  };
  // The snapshot is current but the accepted 200 no longer matches the real 300, so the acceptance
  // counts as changed. In the next call the difference is right but the snapshot is absent, which
  // makes the input invalid.
  EXPECT_EQ(submitWith({{"difference", 200}, {"snapshot", review.snapshot}}),
            "paymentEntry.acceptanceChanged");
  EXPECT_EQ(submitWith({{"difference", 300}}), "paymentEntry.invalid");
  // After both refusals the invoice must still be a draft without payments, or the accepted
  // submission below would not be its first.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments"), 0);
  EXPECT_EQ(scalar("SELECT docstatus FROM invoices WHERE id = ?", {invoice}), 0);

  EXPECT_EQ(submitWith({{"difference", 300}, {"snapshot", review.snapshot}}), "");
  // The till gets what was really paid and the accepted 0.03 goes to rounding: 999700 and 300
  // balance the 1000000 of revenue.
  EXPECT_THAT(documentLines(invoice),
              UnorderedElementsAre("credit sales_revenue 1000000/1000000",
                                   "debit " + cashLedger() + " 999700/999700",
                                   "debit settlement_rounding 300/300"));
  // The allocation also records why it covers more than the money received, so an accepted
  // difference can be told from conversion rounding.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocations WHERE target_id = ? AND "
                   "settlement_adjustment_kind = 'accepted_difference'",
                   {invoice}),
            1);
}

}  // namespace
}  // namespace kestrova::app::testing
