// Documents through the real rules on a real workspace database: postings of each kind, numbering,
// rounding, closed periods, drafts, cancellation with dated reversals, and cash settlement through
// the recording collaborators. The ledger audit runs after every scenario (LedgerTest).
#include "app/domain/documents/documents.h"

#include "app/domain/documents/document_peer_exchange.h"
#include "app/domain/documents/document_posting.h"
#include "app/domain/inventory/document_inventory.h"
#include "app/domain/ledger/posting_rules.h"
#include "tests/app/domain/documents/support/recording_collaborators.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Shared ground for the scenarios: one party, one product, and collaborators that record what the
// documents ask of stock and settlement. Tests build a JSON document with input(), submit it with
// create(), and read the ledger back as short strings through postedLines() and
// entryDescription(). Refusals go through failureKey().
class DocumentsTest : public LedgerTest {
 protected:
  // The party is both customer and vendor, so the same input serves sales and purchase documents.
  // The spaces around the SKU are deliberate: a later test expects the code copied onto a document
  // line to be trimmed to "T-1".
  DocumentsTest() {
    transaction([&](TransactionContext& tx) {
      partyId_ = tx.runAsync(
                       "INSERT INTO parties (sync_id, name, is_customer, is_vendor) "
                       "VALUES ('party-ada', 'Ada', 1, 1)")
                     .lastInsertRowId;
      productId_ = tx.runAsync(
                         "INSERT INTO products (sync_id, name, sku) "
                         "VALUES ('prd-1', 'Tea', ' T-1 ')")
                       .lastInsertRowId;
    });
    // The collaborators hold plain pointers to members of this fixture, so a test can change a
    // recorder's flags or read its calls after the documents have used it.
    collaborators_.stock = &stock_;
    collaborators_.settlement = &settlement_;
  }

  // The defaults are a 100.00 line less a 10.00 discount, which is 1000000 - 100000 = 900000
  // units. No payment type is given, and such a document is treated as a credit one that needs a
  // party. Tests change the returned JSON to reach other cases.
  Json input(std::string discount = "10.00", std::string price = "100.00") const {
    return {
        {"partyId", partyId_},
        {"currency", "USD"},
        {"issuedAt", "2024-05-01"},
        {"discountAmount", discount},
        {"items", Json::array({{{"name", "Consulting"}, {"quantity", 1}, {"unitPrice", price}}})}};
  }

  // Runs in a transaction of its own, so the document is committed by the time its JSON is
  // returned and later steps can read it from a new transaction.
  Json create(DocumentKind kind, const Json& document) {
    Json created;
    transaction([&](TransactionContext& tx) {
      created = createSubmittedDocument(tx, kind, document, fixture_.services, collaborators_);
    });
    return created;
  }

  // "<direction> <account role, template node or code> <units>/<base units> [<description>]" per
  // line.
  std::vector<std::string> postedLines(const std::string& entrySyncId) {
    // Turns an entry into comparable text, such as "debit accounts_receivable 1000000/1000000
    // (party)". Lines come back in line_index order, so expectations check the order of posting as
    // well as the content. An unknown entry gives an empty list.
    std::vector<std::string> lines;
    transaction([&](TransactionContext& tx) {
      // The account is named by its posting role where it has one, then by its template node, then
      // by its code, which keeps expectations free of database ids.
      for (const Json& row : tx.getAllAsync(
               "SELECT line.direction AS direction, coalesce(account.posting_role, "
               "account.template_node_key, account.code) "
               "AS account, line.amount_minor AS amount, line.base_amount_minor AS base, "
               "coalesce(line.description, '') AS description, line.party_id AS party "
               "FROM journal_lines AS line JOIN journal_entries AS entry ON entry.id = "
               "line.journal_entry_id JOIN accounts AS account ON account.id = line.account_id "
               "WHERE entry.sync_id = ? ORDER BY line.line_index",
               {entrySyncId})) {
        std::string text = row.at("direction").get<std::string>() + " " +
                           row.at("account").get<std::string>() + " " +
                           std::to_string(row.at("amount").get<int64_t>()) + "/" +
                           std::to_string(row.at("base").get<int64_t>());
        if (!row.at("description").get<std::string>().empty())
          text += " " + row.at("description").get<std::string>();
        // Marks that the line carries some party, without saying which one.
        if (!row.at("party").is_null())
          text += " (party)";
        lines.push_back(text);
      }
    });
    return lines;
  }

  // Joins the entry's text and its effective date, as in "Invoice INV-000001 @ 2024-05-01", so one
  // comparison covers both. An empty string means that no entry has this sync id.
  std::string entryDescription(const std::string& entrySyncId) {
    std::string text;
    transaction([&](TransactionContext& tx) {
      if (auto row = tx.getFirstAsync(
              "SELECT description, effective_at FROM journal_entries WHERE sync_id = ?",
              {entrySyncId}))
        text = row->at("description").get<std::string>() + " @ " +
               row->at("effective_at").get<std::string>();
    });
    return text;
  }

  // Returns "<code>: <message>" when the work throws an AppError and an empty string when it
  // succeeds. Other exception types pass through and fail the test. The work runs inside
  // transaction(), so the tests can check afterwards that a refused operation left no rows.
  std::string failureKey(const std::function<void(TransactionContext&)>& work) {
    try {
      transaction(work);
    } catch (const AppError& error) {
      return error.code() + ": " + error.what();
    }
    return "";
  }

  int64_t partyId_ = 0;
  int64_t productId_ = 0;
  RecordingStock stock_;
  RecordingSettlement settlement_;
  DocumentCollaborators collaborators_;
};

// The same scenarios with the real inventory module behind the documents (GetParam() true) and
// with the recording stand-in (false); tests that check the recorded calls use DocumentsTest.
class DocumentsStockTest : public DocumentsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The base constructor has already pointed the collaborators at the recorder, so this body can
  // replace it. In the inventory variant stock_ is therefore not called, and shared scenarios must
  // not rely on what it records.
  DocumentsStockTest() {
    if (GetParam())
      collaborators_.stock = &inventory_;
  }
  // Built from the services of the base fixture, which exist before this member is initialised.
  InventoryDocumentStock inventory_{fixture_.services};
};

// The parameter becomes a readable suffix, so a failing run shows whether it used the recorder or
// the inventory module.
INSTANTIATE_TEST_SUITE_P(Stock, DocumentsStockTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Inventory") : std::string("Recording");
                         });

// One expected posting: the kind to submit, the sync id of the entry it must create, the text
// entryDescription() gives for it, and its lines in order.
struct PostingCase {
  DocumentKind kind;
  std::string entry;
  std::string description;
  std::vector<std::string> lines;
};

// Each document has a gross of 100.00 and a discount of 10.00. The gross and the discount are
// posted as separate pairs, so the party account is moved by 1000000 and then back by 100000,
// which leaves the 900000 total. Notes mirror the accounts of the invoice or bill they correspond
// to.
TEST_P(DocumentsStockTest, EachKindPostsGrossAndDiscountLinesInItsFixedOrder) {
  const std::vector<PostingCase> cases = {
      {DocumentKind::Invoice,
       "je-invoice-1-document",
       "Invoice INV-000001 @ 2024-05-01",
       {"debit accounts_receivable 1000000/1000000 (party)", "debit discount_allowed 100000/100000",
        "credit accounts_receivable 100000/100000 Customer discount (party)",
        "credit sales_revenue 1000000/1000000"}},
      {DocumentKind::Bill,
       "je-bill-1-document",
       "Bill BILL-000001 @ 2024-05-01",
       {"debit purchase_holding 1000000/1000000", "credit accounts_payable 1000000/1000000 (party)",
        "debit accounts_payable 100000/100000 Vendor discount (party)",
        "credit discount_earned 100000/100000"}},
      {DocumentKind::CreditNote,
       "je-credit_note-1-document",
       "Credit note CN-000001 @ 2024-05-01",
       {"debit sales_revenue 1000000/1000000", "credit accounts_receivable 1000000/1000000 (party)",
        "debit accounts_receivable 100000/100000 Customer discount reversal (party)",
        "credit discount_allowed 100000/100000"}},
      {DocumentKind::DebitNote,
       "je-debit_note-1-document",
       "Debit note DN-000001 @ 2024-05-01",
       {"debit accounts_payable 1000000/1000000 (party)", "credit purchase_holding 1000000/1000000",
        "debit discount_earned 100000/100000",
        "credit accounts_payable 100000/100000 Vendor discount reversal (party)"}},
  };
  // The four kinds live in separate tables, so each document gets row id 1 and number 000001 even
  // though all are created in one database.
  for (const PostingCase& c : cases) {
    SCOPED_TRACE(c.entry);
    const Json document = create(c.kind, input());
    EXPECT_EQ(document.at("total_amount_minor"), 900000);
    EXPECT_EQ(entryDescription(c.entry), c.description);
    EXPECT_THAT(postedLines(c.entry), ElementsAreArray(c.lines));
  }
  // Re-posting through the engine's rule registry gives the same entry.
  const std::vector<std::string> before = postedLines("je-credit_note-1-document");
  // Rebuilds from the stored credit note instead of the submitted JSON, so the saved rows must
  // hold enough to reproduce the same accounts, amounts, order and descriptions.
  transaction([](TransactionContext& tx) { rebuildPostingForSource(tx, "credit_note", 1); });
  EXPECT_EQ(postedLines("je-credit_note-1-document"), before);
}

// Numbers are compared by value and not as text, and the next one is padded to six digits.
TEST_P(DocumentsStockTest, NextNumberTakesTheLargestWellFormedNumberOfItsOwnTable) {
  std::string invoice;
  std::string debitNote;
  std::string deliveryNote;
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(nextDocumentNumber(tx, DocumentKind::Invoice), "INV-000001");
    // INV-000009, INV-12, INV-0000000003 and INV-000 count as 9, 12, 3 and 0. The others do not
    // count: they have a trailing letter, a longer prefix, no digits or a lower-case prefix. The
    // largest value is 12, so the next number is INV-000013 and not one after 99, 500 or 77.
    for (const char* number : {"INV-000009", "INV-12", "INV-0000000003", "INV-000", "INV-99x",
                               "XINV-500", "INV-", "inv-77"})
      tx.runAsync(
          "INSERT INTO invoices (sync_id, invoice_number, currency, base_currency, issued_at, "
          "payment_type) VALUES (?, ?, 'USD', 'USD', '2024-01-01', 'cash')",
          {std::string("s-") + number, number});
    tx.runAsync(
        "INSERT INTO debit_notes (sync_id, debit_note_number, currency, base_currency, issued_at, "
        "payment_type) VALUES ('d-1', 'DN-000041', 'USD', 'USD', '2024-01-01', 'cash')");
    invoice = nextDocumentNumber(tx, DocumentKind::Invoice);
    debitNote = nextDocumentNumber(tx, DocumentKind::DebitNote);
    // Delivery notes use the same DN- prefix as debit notes, but DN-000041 sits in the other table
    // and must not advance their sequence.
    deliveryNote = nextDocumentNumber(tx, DocumentKind::DeliveryNote);
  });
  EXPECT_EQ(invoice, "INV-000013");
  EXPECT_EQ(debitNote, "DN-000042");
  EXPECT_EQ(deliveryNote, "DN-000001");
}

TEST_P(DocumentsStockTest, ClassifiedDiscountSpreadsOverLinesThatAddUpExactly) {
  Json document = input("1.00", "1.00");
  // A classified document posts its lines net of their discount share, so no separate discount
  // line appears. 3.00 less 1.00 gives nets of 6700 + 6600 + 6700 = 20000, exactly the amount
  // debited to the customer.
  document["classified"] = true;
  document["items"] = Json::array({{{"name", "A"}, {"quantity", 1}, {"unitPrice", "1.00"}},
                                   {{"name", "B"}, {"quantity", 1}, {"unitPrice", "1.00"}},
                                   {{"name", "C"}, {"quantity", 1}, {"unitPrice", "1.00"}}});
  const Json created = create(DocumentKind::Invoice, document);
  std::vector<int64_t> nets;
  for (const Json& item : created.at("items"))
    nets.push_back(item.at("accounting_net_minor").get<int64_t>());
  EXPECT_THAT(nets, ElementsAre(6700, 6600, 6700));  // discount shares 0.33 / 0.34 / 0.33
  EXPECT_THAT(postedLines("je-invoice-1-document"),
              ElementsAre("debit accounts_receivable 20000/20000 (party)",
                          "credit service_income 20000/20000"));
}

// The policy is looked up by the date of the bill, not by the day it is entered. Three otherwise
// equal bills show this: one submitted before the perpetual policy exists, one dated the day
// before it takes effect, and one dated on that day.
TEST_P(DocumentsStockTest, InwardFreightFollowsTheInventoryMethodOfTheBillDate) {
  Json bill = input("0", "30.00");
  bill["items"][0]["economicPurpose"] = "inward_freight";
  // This bill is dated 2024-05-01 too, but it is submitted before the policy row is inserted. Its
  // entry must still show inward_freight when it is read at the end, so adding a policy does not
  // rewrite what was posted.
  create(DocumentKind::Bill, bill);
  // From May on the business keeps stock perpetually: freight waits in clearing for allocation.
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO inventory_policy_revisions (sync_id, revision, method, effective_from, "
        "reason, approved_at) VALUES ('policy-perpetual', 2, 'perpetual', '2024-05-01', "
        "'test', '2024-04-30T00:00:00.000Z')");
  });
  // The effective date is inclusive: 2024-04-30 still posts to inward_freight, while 2024-05-01
  // posts to landed_cost_clearing.
  bill["issuedAt"] = "2024-04-30";
  create(DocumentKind::Bill, bill);
  bill["issuedAt"] = "2024-05-01";
  create(DocumentKind::Bill, bill);
  const struct {
    const char* entry;
    const char* freight;
  } cases[] = {{"je-bill-1-document", "debit inward_freight 300000/300000"},
               {"je-bill-2-document", "debit inward_freight 300000/300000"},
               {"je-bill-3-document", "debit landed_cost_clearing 300000/300000"}};
  for (const auto& c : cases)
    EXPECT_THAT(postedLines(c.entry),
                ElementsAre("credit accounts_payable 300000/300000 (party)", c.freight))
        << c.entry;
}

// The tax is 5.00 on a line of 100.00, so the customer owes 1050000, of which 1000000 is income
// and 50000 goes to taxes_payable. Without a treatment there is no rule for that last part, and
// the document is refused.
TEST_P(DocumentsStockTest, TaxNeedsATreatmentAndATreatedTaxIsKeptApart) {
  Json document = input("0");
  document["taxAmount"] = "5.00";
  EXPECT_EQ(failureKey([&](TransactionContext& tx) {
              createSubmittedDocument(tx, DocumentKind::Invoice, document, fixture_.services,
                                      collaborators_);
            }),
            "financialDocumentAccounting.errors.taxTreatment: Document tax requires a treatment "
            "and classified lines");
  // Setting the treatment is enough here. The input does not set the classified flag, yet the line
  // posts to service_income as a classified line does.
  document["taxTreatment"] = "authority_collected";
  create(DocumentKind::Invoice, document);
  EXPECT_THAT(
      postedLines("je-invoice-1-document"),
      ElementsAre("debit accounts_receivable 1050000/1050000 (party)",
                  "credit service_income 1000000/1000000", "credit taxes_payable 50000/50000"));
}

// The lock covers 2024-04-01 to 2024-05-31, and the invoice is dated 2024-05-01. The refusal has
// to leave no header, item, journal entry or audit record behind.
TEST_P(DocumentsStockTest, SubmittingInsideABookLockChangesNothing) {
  // The lock is stored in its own transaction, so it stays in place when the one that submits the
  // invoice fails.
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO accounting_locks (scope, starts_on, ends_on, source_revision) "
        "VALUES ('book', '2024-04-01', '2024-05-31', 'close:1')");
  });
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              createSubmittedDocument(tx, DocumentKind::Invoice, input(), fixture_.services,
                                      collaborators_);
            }),
            "Accounting period is closed for 2024-05-01");
  EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM invoice_items"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0);
  EXPECT_TRUE(fixture_.audit.records.empty());
}

TEST_P(DocumentsStockTest, DraftsAreSubmittedOnlyAsReviewedAndNeverEditedAfterwards) {
  Json draft;
  transaction([&](TransactionContext& tx) {
    // Passing no id creates a new draft. The call further down passes an id, which addresses an
    // existing document instead.
    draft = saveDocumentDraft(tx, DocumentKind::Invoice, input(), std::nullopt, fixture_.services);
  });
  const int64_t id = draft.at("id").get<int64_t>();
  EXPECT_EQ(draft.at("docstatus"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0) << "a draft posts nothing";

  // The submitted input carries a 9.00 discount while the saved draft has 10.00. Submission
  // compares the two and refuses, so nobody submits a document that differs from the one saved.
  EXPECT_EQ(failureKey([&](TransactionContext& tx) {
              submitSavedDocument(tx, DocumentKind::Invoice, id, input("9.00"), fixture_.services,
                                  collaborators_);
            }),
            "documents.draftChanged: This draft changed. Reload it and review the changes before "
            "submitting.");
  transaction([&](TransactionContext& tx) {
    // Equal input passes the comparison, although it is a freshly built JSON object. This moves
    // docstatus from 0 to 1 and posts the first and only journal entry.
    submitSavedDocument(tx, DocumentKind::Invoice, id, input(), fixture_.services, collaborators_);
  });
  EXPECT_EQ(scalar("SELECT docstatus FROM invoices WHERE id = ?", {id}), 1);
  EXPECT_EQ(entryDescription("je-invoice-1-document"), "Invoice INV-000001 @ 2024-05-01")
      << "the draft keeps the number it was saved with";
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 1);
  EXPECT_EQ(failureKey([&](TransactionContext& tx) {
              saveDocumentDraft(tx, DocumentKind::Invoice, input("1.00"), id, fixture_.services);
            }),
            "documents.submittedImmutable: Submitted documents cannot be edited.");
}

// Cancelling does not delete or edit the posted entry. It adds a second entry with the sides
// swapped, so the two cancel out while both stay on record.
TEST_P(DocumentsStockTest, CancellingACapturedCreditInvoiceAddsADatedReversal) {
  const int64_t id = create(DocumentKind::Invoice, input()).at("id").get<int64_t>();
  const std::string original = entryText("je-invoice-1-document");
  transaction([&](TransactionContext& tx) {
    // No reversal date is passed, and the reversal is then dated 2026-01-01 instead of taking the
    // invoice's date of 2024-05-01. The same date is stored on the invoice as posting_reversal_on,
    // which later calls are compared with.
    cancelDocument(tx, DocumentKind::Invoice, id, fixture_.services, collaborators_);
  });
  EXPECT_EQ(entryText("je-invoice-1-document"), original) << "the original entry is kept";
  EXPECT_EQ(entryDescription("reversal-je-invoice-1-document"), "Invoice INV-000001 @ 2026-01-01");
  // Accounts, amounts, line order and descriptions match the original entry; only debit and credit
  // change places.
  EXPECT_THAT(postedLines("reversal-je-invoice-1-document"),
              ElementsAre("credit accounts_receivable 1000000/1000000 (party)",
                          "credit discount_allowed 100000/100000",
                          "debit accounts_receivable 100000/100000 Customer discount (party)",
                          "debit sales_revenue 1000000/1000000"));
  EXPECT_EQ(scalar("SELECT count(*) FROM invoices WHERE archived_at IS NOT NULL AND "
                   "posting_reversal_on = '2026-01-01'"),
            1);

  // The same date again changes nothing; another date is refused.
  transaction([&](TransactionContext& tx) {
    // Repeating a cancellation with the stored date must succeed quietly, so a retry does no harm.
    // The count of two entries below shows that it adds no second reversal.
    cancelDocument(tx, DocumentKind::Invoice, id, fixture_.services, collaborators_, "2026-01-01");
  });
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                cancelDocument(tx, DocumentKind::Invoice, id, fixture_.services, collaborators_,
                               "2026-01-02");
              }),
              HasSubstr("documents.invoiceCancellationUnavailable"));
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 2);
  // Re-posting the cancelled document keeps both entries as they are.
  transaction([&](TransactionContext& tx) { rebuildPostingForSource(tx, "invoice", id); });
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 2);

  // A cancelled invoice can be amended by a new draft, once.
  Json amendment;
  transaction([&](TransactionContext& tx) {
    // The amendment is a separate draft that points back to the cancelled invoice through
    // amended_from_id. That link is what a second attempt runs into.
    amendment = amendDocument(tx, DocumentKind::Invoice, id, fixture_.services);
  });
  EXPECT_EQ(amendment.at("amended_from_id"), id);
  EXPECT_EQ(amendment.at("docstatus"), 0);
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                amendDocument(tx, DocumentKind::Invoice, id, fixture_.services);
              }),
              HasSubstr("documents.invoiceAlreadyAmended"));
}

TEST_F(DocumentsTest, AForeignDocumentWithoutARateTakesTheLatestStoredRateAndAReturnKeepsItsOwn) {
  transaction([](TransactionContext& tx) {
    // EUR has to be an enabled currency of the workspace in addition to USD, which is the base
    // currency of these documents.
    tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
    // Stored the other way round (USD -> EUR 0.8 is EUR -> USD 1.25); a later row and an archived
    // one are not used for a document dated 2024-05-01.
    tx.runAsync(
        "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate, "
        "archived_at) VALUES ('fx-1', '2024-04-20', 'USD', 'EUR', 0.8, NULL), "
        "('fx-2', '2024-05-02', 'EUR', 'USD', 2, NULL), "
        "('fx-3', '2024-04-30', 'EUR', 'USD', 3, '2024-04-30T10:00:00.000Z')");
  });
  Json euro = input("0");
  euro["currency"] = "EUR";
  // The rate used is 1 / 0.8 = 1.25, so 100.00 EUR becomes 1250000 base units. Taking the later
  // row would give 2000000 and the archived one 3000000.
  const Json invoice = create(DocumentKind::Invoice, euro);
  EXPECT_DOUBLE_EQ(invoice.at("exchange_rate").get<double>(), 1.25);
  EXPECT_EQ(invoice.at("total_amount_base_minor"), 1250000);

  // A credit note against it, dated after the newer rate, keeps the invoice's rate.
  Json note = input("0");
  note["currency"] = "EUR";
  // On 2024-05-03 the stored rate of 2 would be the latest one. Getting 1.25 instead shows that
  // the link to the source invoice outranks the date lookup.
  note["issuedAt"] = "2024-05-03";
  note["sourceInvoiceId"] = invoice.at("id");
  EXPECT_DOUBLE_EQ(create(DocumentKind::CreditNote, note).at("exchange_rate").get<double>(), 1.25);

  // Without any usable rate the document is refused.
  euro["issuedAt"] = "2024-04-01";
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                createSubmittedDocument(tx, DocumentKind::Invoice, euro, fixture_.services,
                                        collaborators_);
              }),
              HasSubstr("documents.exchangeRateRequired"));
}

TEST_F(DocumentsTest, AReturnGivenItsShareOfTheOriginalsBaseBooksThatShare) {
  transaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
    tx.runAsync(
        "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
        "VALUES ('fx-1', '2024-04-20', 'EUR', 'USD', 1.25)");
  });
  Json euro = input("0");
  euro["currency"] = "EUR";
  const Json invoice = create(DocumentKind::Invoice, euro);
  // 33.33 EUR × 1.25 = 41.6625, 41.66 USD by the rate; the share given is 41.67.
  Json note = input("0", "33.33");
  note["currency"] = "EUR";
  note["sourceInvoiceId"] = invoice.at("id");
  Json created;
  transaction([&](TransactionContext& tx) {
    created = createSubmittedDocument(tx, DocumentKind::CreditNote, note, fixture_.services,
                                      collaborators_, 416700);
  });
  EXPECT_EQ(created.at("total_amount_base_minor"), 416700);
  EXPECT_EQ(created.at("subtotal_base_minor"), 416700);
  EXPECT_EQ(create(DocumentKind::CreditNote, note).at("total_amount_base_minor"), 416600)
      << "without a share the rate gives the base";
  Json entry;
  transaction([&](TransactionContext& tx) {
    entry = *tx.getFirstAsync(
        "SELECT sync_id FROM journal_entries WHERE source_kind = 'credit_note' AND source_id = ?",
        {created.at("id")});
  });
  EXPECT_THAT(postedLines(entry.at("sync_id")),
              ElementsAre("debit sales_revenue 333300/416700",
                          "credit accounts_receivable 333300/416700 (party)"));

  // Only a sourced return takes a share, and never a negative one.
  Json unsourced = note;
  unsourced.erase("sourceInvoiceId");
  const struct {
    const char* what;
    DocumentKind kind;
    Json document;
    int64_t share;
  } refused[] = {
      {"an invoice", DocumentKind::Invoice, euro, 125000},
      {"an unsourced note", DocumentKind::CreditNote, unsourced, 416700},
      {"a negative share", DocumentKind::CreditNote, note, -1},
  };
  for (const auto& row : refused) {
    EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                  createSubmittedDocument(tx, row.kind, row.document, fixture_.services,
                                          collaborators_, row.share);
                }),
                HasSubstr("documents.invalidState"))
        << row.what;
  }
}

// Follows one 100.00 invoice down to zero. An allowance of 30.00 leaves 70.00, so 70.01 is
// refused; 20.00 settled by an applied credit note leaves 50.00, so 50.01 is refused and exactly
// 50.00 is accepted.
TEST_F(DocumentsTest, PriceAllowancesStayWithinWhatTheInvoiceStillOwes) {
  const int64_t invoiceId = create(DocumentKind::Invoice, input("0")).at("id").get<int64_t>();
  // Both the note and its line must say price_allowance, next to the link to the invoice being
  // reduced. Tests vary the amount and the date.
  auto allowance = [&](std::string amount, std::string on = "2024-05-02") {
    Json note = input("0", amount);
    note["issuedAt"] = on;
    note["creditNotePurpose"] = "price_allowance";
    note["sourceInvoiceId"] = invoiceId;
    note["items"][0]["economicPurpose"] = "price_allowance";
    return note;
  };
  auto refusal = [&](const Json& note) {
    return failureKey([&](TransactionContext& tx) {
      createSubmittedDocument(tx, DocumentKind::CreditNote, note, fixture_.services,
                              collaborators_);
    });
  };
  Json unsourced = allowance("10.00");
  unsourced.erase("sourceInvoiceId");
  EXPECT_THAT(refusal(unsourced), HasSubstr("sourceInvoice:"));
  EXPECT_THAT(refusal(allowance("10.00", "2024-04-30")), HasSubstr("sourceAllowance:"))
      << "dated before the invoice";

  create(DocumentKind::CreditNote, allowance("30.00"));
  EXPECT_THAT(refusal(allowance("70.01")), HasSubstr("allowanceLimit:"));
  // 20.00 of the invoice settled on the allowance's date, by a credit note applied to it, leaves
  // 50.00 to reduce.
  const int64_t creditId =
      create(DocumentKind::CreditNote, input("0", "20.00")).at("id").get<int64_t>();
  // The plain credit note has no source invoice, so by itself it does not reduce what this invoice
  // owes. The allocation row ties 200000 units of it to the invoice. Its effective date equals the
  // date of the allowances, so it counts for them.
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO payment_allocations (sync_id, credit_note_id, target_kind, target_id, "
        "party_id, target_currency, allocated_target_amount_minor, payment_currency, "
        "allocated_payment_amount_minor, effective_date) "
        "VALUES ('alloc-1', ?, 'invoice', ?, ?, 'USD', 200000, 'USD', 200000, '2024-05-02')",
        {creditId, invoiceId, partyId_});
  });
  EXPECT_THAT(refusal(allowance("50.01")), HasSubstr("allowanceLimit:"));
  const int64_t allowanceId =
      create(DocumentKind::CreditNote, allowance("50.00")).at("id").get<int64_t>();
  EXPECT_EQ(scalar("SELECT count(*) FROM credit_notes WHERE credit_note_purpose = "
                   "'price_allowance' AND docstatus = 1"),
            2);

  // Once submitted, an allowance is neither cancelled nor archived away with its entry.
  const std::string keepsEntry =
      "financialDocumentAccounting.errors.datedReversal: A submitted price allowance requires a "
      "dated reversal";
  EXPECT_EQ(failureKey([&](TransactionContext& tx) {
              cancelDocument(tx, DocumentKind::CreditNote, allowanceId, fixture_.services,
                             collaborators_);
            }),
            keepsEntry);
  EXPECT_EQ(failureKey([&](TransactionContext& tx) {
              archiveDocument(tx, DocumentKind::CreditNote, allowanceId, fixture_.services,
                              collaborators_);
            }),
            keepsEntry);
  // Both refusals must leave the allowance submitted and unarchived with its single entry.
  // Otherwise the limit worked out above would no longer agree with the ledger.
  EXPECT_EQ(scalar("SELECT count(*) FROM credit_notes WHERE id = " + std::to_string(allowanceId) +
                   " AND docstatus = 1 AND archived_at IS NULL"),
            1);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE source_kind = 'credit_note' AND "
                   "source_id = " +
                   std::to_string(allowanceId)),
            1);
}

// Revenue is recognised when goods are delivered, before they are billed. Delivery debits
// unbilled_receivables and credits sales_revenue; the later invoice moves the amount to
// accounts_receivable. Over both entries unbilled_receivables returns to zero and revenue is
// counted once.
TEST_F(DocumentsTest, AnEarnedDeliveryPostsItsRevenueAndItsInvoiceReclassifiesIt) {
  Json delivery = input("0");
  delivery["earnedUnbilled"] = true;
  delivery["items"] =
      Json::array({{{"productId", productId_}, {"quantity", 2}, {"unitPrice", "50.00"}}});
  // The recorder does not write stock issues by default, so the delivery has no evidence for its
  // items and is refused before a row is kept.
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                createSubmittedDocument(tx, DocumentKind::DeliveryNote, delivery, fixture_.services,
                                        collaborators_);
              }),
              HasSubstr("cutoff_match_required: Earned delivery requires stock evidence covering "
                        "each item"));
  EXPECT_EQ(scalar("SELECT count(*) FROM delivery_notes"), 0);

  // From here on the recorder writes the issues that the check looks for, and the same delivery is
  // accepted: 2 × 50.00 = 1000000 units.
  stock_.writesIssues = true;
  const int64_t deliveryId = create(DocumentKind::DeliveryNote, delivery).at("id").get<int64_t>();
  // The entry is filed under earned_delivery, not under the name of the document kind.
  const std::string earned = "je-earned_delivery-" + std::to_string(deliveryId) + "-document";
  EXPECT_THAT(postedLines(earned), ElementsAre("debit unbilled_receivables 1000000/1000000 (party)",
                                               "credit sales_revenue 1000000/1000000"));
  EXPECT_THAT(entryDescription(earned), ::testing::StartsWith("Earned delivery dln"));

  // Its invoice posts the reclassification instead of a second sale.
  int64_t invoiceId = 0;
  Json reviewed;
  transaction([&](TransactionContext& tx) {
    invoiceId =
        convertDeliveryNote(tx, deliveryId, "credit", fixture_.services).at("id").get<int64_t>();
    // Submission refuses input that differs from the saved draft. The test did not write this
    // draft itself, so it reads back the input that the conversion stored and submits exactly
    // that.
    reviewed = Json::parse(
        tx.getFirstAsync("SELECT draft_input_json FROM invoices WHERE id = ?", {invoiceId})
            ->at("draft_input_json")
            .get<std::string>());
  });
  transaction([&](TransactionContext& tx) {
    submitSavedDocument(tx, DocumentKind::Invoice, invoiceId, reviewed, fixture_.services,
                        collaborators_);
  });
  const std::string invoiceEntry = "je-invoice-" + std::to_string(invoiceId) + "-document";
  EXPECT_THAT(postedLines(invoiceEntry),
              ElementsAre("debit accounts_receivable 1000000/1000000 (party)",
                          "credit unbilled_receivables 1000000/1000000 (party)"));
  EXPECT_THAT(entryDescription(invoiceEntry), ::testing::StartsWith("Cutoff reclassification inv"));
  // The invoice now depends on the delivery, so the delivery can no longer be cancelled on its
  // own.
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                cancelDocument(tx, DocumentKind::DeliveryNote, deliveryId, fixture_.services,
                               collaborators_);
              }),
              HasSubstr("Linked"));

  // Lines that no longer match the delivery refuse the re-post and keep the entry.
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                // The change of quantity from 2 to 3 and the re-post share one transaction, so the
                // rebuild sees the altered line. It must refuse instead of posting a
                // reclassification that no longer equals the delivered amount.
                tx.runAsync("UPDATE invoice_items SET quantity = 3 WHERE invoice_id = ?",
                            {invoiceId});
                rebuildPostingForSource(tx, "invoice", invoiceId);
              }),
              HasSubstr("Invoice lines differ from the full original receipt or earned delivery"));
  EXPECT_EQ(postedLines(invoiceEntry).size(), 2u);
}

// The delivery has a customer, no tax, stock evidence and an explicit rate, so the foreign
// currency is the one thing left to cause the refusal.
TEST_F(DocumentsTest, AnEarnedDeliveryNeedsACustomerAndBusinessCurrencyConsideration) {
  stock_.writesIssues = true;
  transaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
  });
  Json delivery = input("0");
  delivery["earnedUnbilled"] = true;
  delivery["currency"] = "EUR";
  delivery["exchangeRate"] = "1.1";
  delivery["items"] =
      Json::array({{{"productId", productId_}, {"quantity", 1}, {"unitPrice", "50.00"}}});
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                createSubmittedDocument(tx, DocumentKind::DeliveryNote, delivery, fixture_.services,
                                        collaborators_);
              }),
              HasSubstr("Earned unbilled delivery requires a customer and tax-free "
                        "functional-currency consideration"));
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0);
}

// Two separate reasons block a cancellation: another document refers to the invoice, or the
// invoice has moved stock.
TEST_F(DocumentsTest, CancellationIsRefusedForLinkedOrStockDocuments) {
  const int64_t invoiceId = create(DocumentKind::Invoice, input()).at("id").get<int64_t>();
  Json note = input("0");
  note["sourceInvoiceId"] = invoiceId;
  create(DocumentKind::CreditNote, note);
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                cancelDocument(tx, DocumentKind::Invoice, invoiceId, fixture_.services,
                               collaborators_);
              }),
              HasSubstr("documents.invoiceCancellationLinked: Linked documents or payments"));

  Json stocked = input("0");
  stocked["items"] =
      Json::array({{{"productId", productId_}, {"quantity", 2}, {"unitPrice", "3.00"}}});
  const Json created = create(DocumentKind::Invoice, stocked);
  // The earlier invoice and its credit note have no product on their lines, so this one is the
  // first to reach the stock collaborator. The size is asserted first because the next lines index
  // into the list.
  ASSERT_EQ(stock_.posted.size(), 1u);
  EXPECT_EQ(stock_.posted[0].sourceKind, "invoice");
  ASSERT_EQ(stock_.posted[0].lines.size(), 1u);
  // The number 2 in the input arrives as decimal text, which avoids passing quantities as floating
  // point.
  EXPECT_EQ(stock_.posted[0].lines[0].quantity, "2");
  EXPECT_EQ(created.at("items")[0].at("product_code_snapshot"), "T-1");
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                cancelDocument(tx, DocumentKind::Invoice, created.at("id").get<int64_t>(),
                               fixture_.services, collaborators_);
              }),
              HasSubstr("documents.stockCancellationUnavailable"));
}

// A cash document needs no party, but its tenders must be settled as part of submitting it. If
// settlement fails, the bill is not kept either.
TEST_P(DocumentsStockTest, CashDocumentsAreSettledBeforeTheyPostAndRefusedWhenUnpaid) {
  Json cash = input("0");
  cash.erase("partyId");
  cash["paymentType"] = "cash";
  cash["cashTenders"] = Json::array({{{"amount", "100.00"}, {"moneyAccountId", 1}}});
  settlement_.pays = false;
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                createSubmittedDocument(tx, DocumentKind::Bill, cash, fixture_.services,
                                        collaborators_);
              }),
              HasSubstr("documents.cash_settlement_required"));
  EXPECT_EQ(scalar("SELECT count(*) FROM bills"), 0);

  settlement_.pays = true;
  // Recorded calls live in memory and are not undone when a transaction fails, so anything left by
  // the refused attempt is cleared before counting.
  settlement_.settled.clear();
  const int64_t id = create(DocumentKind::Bill, cash).at("id").get<int64_t>();
  ASSERT_EQ(settlement_.settled.size(), 1u);
  // A bill is paid out, hence "outflow", and the settlement receives the full 1000000 units with
  // the single tender from the input.
  EXPECT_EQ(settlement_.settled[0].direction, "outflow");
  EXPECT_EQ(settlement_.settled[0].totalMinor, 1000000);
  EXPECT_EQ(settlement_.settled[0].tenders.size(), 1u);
  transaction([&](TransactionContext& tx) {
    cancelDocument(tx, DocumentKind::Bill, id, fixture_.services, collaborators_);
  });
  // Cancelling hands the money back through the settlement collaborator, addressed as "bill:<id>".
  // As submitting a cash bill wrote no journal entry, there is none to reverse and the ledger
  // stays empty.
  EXPECT_THAT(settlement_.released, ElementsAre("bill:" + std::to_string(id)));
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0) << "a cash bill is not captured";
}

// The input names no payment type, so this also shows that leaving it out does not avoid the party
// check.
TEST_P(DocumentsStockTest, CreditDocumentsNeedAParty) {
  Json document = input();
  document.erase("partyId");
  EXPECT_EQ(failureKey([&](TransactionContext& tx) {
              createSubmittedDocument(tx, DocumentKind::Invoice, document, fixture_.services,
                                      collaborators_);
            }),
            "documents.party_required: Select a customer or vendor for a credit or partially paid "
            "transaction.");
}

// 1.00 sold with 500.00 off would post 500.00 of revenue and of discount; every kind refuses it,
// as a draft too, and writes nothing. A discount equal to the lines leaves a zero total.
TEST_P(DocumentsStockTest, ADiscountLargerThanTheLinesIsRefused) {
  const DocumentKind kinds[] = {DocumentKind::Invoice, DocumentKind::Bill, DocumentKind::CreditNote,
                                DocumentKind::DebitNote, DocumentKind::DeliveryNote};
  const std::string refusal =
      "documents.discountExceedsSubtotal: The discount cannot be more than the total of the "
      "lines.";
  for (const DocumentKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(failureKey([&](TransactionContext& tx) {
                createSubmittedDocument(tx, kind, input("500.00", "1.00"), fixture_.services,
                                        collaborators_);
              }),
              refusal);
    EXPECT_EQ(failureKey([&](TransactionContext& tx) {
                saveDocumentDraft(tx, kind, input("1.01", "1.00"), std::nullopt, fixture_.services);
              }),
              refusal);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0);
  EXPECT_EQ(create(DocumentKind::Invoice, input("1.00", "1.00")).at("total_amount_minor"), 0);
}

// A product line without a price sells at the product's selling price on the document's list
// (the default list unless another is named; a list in another currency is converted at the
// document date), never at 0.00; with no price to take, a submission is refused and a draft keeps
// the line. A purchase has no list to price from. A price typed as 0 stays 0.
TEST_P(DocumentsStockTest, ProductLinesWithoutAPriceTakeTheirSellingPrice) {
  int64_t wholesale = 0;
  int64_t unpriced = 0;
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
    tx.runAsync("UPDATE products SET track_inventory = 0");  // prices, not stock, are tested
    tx.runAsync(
        "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
        "VALUES ('fx-1', '2024-04-20', 'EUR', 'USD', 1.25)");
    wholesale = tx.runAsync(
                      "INSERT INTO price_lists (sync_id, name, code, currency) "
                      "VALUES ('pl-wholesale', '{\"en\":\"Wholesale\"}', 'wholesale', 'EUR')")
                    .lastInsertRowId;
    tx.runAsync(
        "INSERT INTO product_prices (sync_id, product_id, price_list_id, price_minor) VALUES "
        "('pp-1', ?1, (SELECT id FROM price_lists WHERE is_default = 1), 40000), "
        "('pp-2', ?1, ?2, 30000)",
        {productId_, wholesale});
    unpriced = tx.runAsync("INSERT INTO products (sync_id, name) VALUES ('prd-2', 'Mint')")
                   .lastInsertRowId;
  });
  const struct {
    DocumentKind kind;
    bool wholesaleList;
    bool unpricedProduct;
    std::optional<std::string> typedPrice;
    std::string expected;  // the line's unit price and total, or the refusal's key
  } cases[] = {
      {DocumentKind::Invoice, false, false, std::nullopt, "40000 80000"},
      {DocumentKind::Invoice, true, false, std::nullopt, "37500 75000"},
      {DocumentKind::CreditNote, false, false, std::nullopt, "40000 80000"},
      {DocumentKind::DeliveryNote, false, false, std::nullopt, "40000 80000"},
      {DocumentKind::Invoice, false, false, std::string("0"), "0 0"},
      {DocumentKind::Invoice, false, true, std::nullopt, "documents.salePriceMissing"},
      {DocumentKind::Bill, false, false, std::nullopt, "documents.purchasePriceRequired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Json document = input("0");
    document["items"] =
        Json::array({{{"productId", c.unpricedProduct ? unpriced : productId_}, {"quantity", 2}}});
    if (c.typedPrice)
      document["items"][0]["unitPrice"] = *c.typedPrice;
    if (c.wholesaleList)
      document["priceListId"] = wholesale;
    std::string outcome;
    try {
      transaction([&](TransactionContext& tx) {
        const Json created =
            createSubmittedDocument(tx, c.kind, document, fixture_.services, collaborators_);
        const Json& item = created.at("items")[0];
        outcome = std::to_string(item.at("unit_price_minor").get<int64_t>()) + " " +
                  std::to_string(item.at("line_total_minor").get<int64_t>());
      });
    } catch (const AppError& error) {
      outcome = error.code();
    }
    EXPECT_EQ(outcome, c.expected);
  }
  Json draft = input("0");
  draft["items"] = Json::array({{{"productId", unpriced}, {"quantity", 2}}});
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(saveDocumentDraft(tx, DocumentKind::Invoice, draft, std::nullopt, fixture_.services)
                  .at("total_amount_minor"),
              0);
  });
  draft["priceListId"] = 999;
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                saveDocumentDraft(tx, DocumentKind::Invoice, draft, std::nullopt,
                                  fixture_.services);
              }),
              HasSubstr("priceListId names no active price list"));
}

TEST_P(DocumentsStockTest, PeerDraftsTravelByReferenceAndComeBackAsLocalInput) {
  Json local = input("1.00");
  local["items"] =
      Json::array({{{"productId", productId_}, {"quantity", 2}, {"unitPrice", "3.00"}}});
  Json encoded;
  Json decoded;
  transaction([&](TransactionContext& tx) {
    encoded = encodePeerDraft(tx, DocumentKind::Invoice, local);
    decoded = decodePeerDraft(tx, encoded);
  });
  EXPECT_EQ(encoded.at("partyId"),
            (Json{{"$reference", "parties"}, {"syncId", "party-ada"}, {"text", "party-ada"}}));
  EXPECT_EQ(encoded.at("items")[0].at("quantity"), (Json{{"$decimal", "2"}}));
  EXPECT_EQ(decoded, local);

  std::vector<Json> stored;
  transaction([&](TransactionContext& tx) {
    stored =
        receivePeerDrafts(tx, DocumentKind::Invoice, {{"inv-peer-1", encoded}}, fixture_.services);
  });
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("sync_id"), "inv-peer-1");
  EXPECT_EQ(stored[0].at("docstatus"), 0);

  // Once submitted here, a peer's draft of it goes nowhere.
  transaction([&](TransactionContext& tx) {
    submitSavedDocument(tx, DocumentKind::Invoice, stored[0].at("id").get<int64_t>(), decoded,
                        fixture_.services, collaborators_);
  });
  EXPECT_THAT(
      failureKey([&](TransactionContext& tx) {
        receivePeerDrafts(tx, DocumentKind::Invoice, {{"inv-peer-1", encoded}}, fixture_.services);
      }),
      HasSubstr("documents.errors.lifecycleBackwards"));
}

// Each draft breaks one rule and must be refused with the matching key, leaving no invoice behind.
TEST_P(DocumentsStockTest, PeerDraftsOutsideTheirLimitsAreRefused) {
  // The table name comes from the draft, so it has to be one of the known names. Any other text,
  // even text containing SQL, ends in the unknown-table error.
  Json unknownTable = input();
  unknownTable["partyId"] = {{"$reference", "accounts WHERE 1=1; DROP TABLE invoices; --"},
                             {"syncId", "x"}};
  Json missing = input();
  missing["partyId"] = {{"$reference", "parties"}, {"syncId", "party-nobody"}};
  Json deep = input();
  Json* level = &deep;
  // Each pass adds an empty object and moves the pointer into it, which gives 20 levels of nesting
  // below the draft.
  for (int depth = 0; depth < 20; ++depth)
    level = &((*level)["nested"] = Json::object());
  Json large = input();
  large["notesList"] = Json::array();
  // The 20000 numbers form one flat list, so the size limit is what this draft exceeds and not the
  // depth limit.
  for (int i = 0; i < 20000; ++i)
    large["notesList"].push_back(i);
  const std::vector<std::pair<Json, std::string>> cases = {
      {unknownTable, "documents.errors.unknownReferenceTable"},
      {missing, "documents.errors.missingReference"},
      {deep, "documents.errors.draftTooDeep"},
      {large, "documents.errors.draftTooLarge"},
  };
  for (const auto& [draft, key] : cases) {
    SCOPED_TRACE(key);
    EXPECT_THAT(
        failureKey([&](TransactionContext& tx) {
          // The colon added to the key makes the comparison cover the whole key, since
          // failureKey() puts it right after the code.
          receivePeerDrafts(tx, DocumentKind::Invoice, {{"inv-peer-2", draft}}, fixture_.services);
        }),
        HasSubstr(key + ":"));
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), 0);
  // Each of the 51 drafts is plain valid input, so the number of drafts in one call is what gets
  // refused.
  std::vector<PeerDocumentDraft> batch(51, PeerDocumentDraft{"inv-x", input()});
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                receivePeerDrafts(tx, DocumentKind::Invoice, batch, fixture_.services);
              }),
              HasSubstr("documents.errors.batchTooLarge"));
}

// A posting fact lists the lines a document produced on the sending device. A replay compares it
// with what the local rules give for the same document and refuses a difference, so both ledgers
// stay equal.
TEST_P(DocumentsStockTest, PeerPostingFactsMustMatchTheRulesBeforeTheyAreReplayed) {
  const int64_t id = create(DocumentKind::Invoice, input()).at("id").get<int64_t>();
  // The facts this device sends for its captured invoice are what a peer replays.
  std::map<std::string, Json> facts;
  transaction([&](TransactionContext& tx) {
    // Id 99 has no invoice. It is left out of the result instead of raising an error, and the map
    // is keyed by the sync id passed in with each document.
    facts = readDocumentPostingFacts(tx, DocumentKind::Invoice, {{id, "inv-sync"}, {99, "none"}});
  });
  ASSERT_EQ(facts.size(), 1u) << "only documents with recorded facts are read";
  const Json fact = facts.at("inv-sync");
  EXPECT_EQ(fact.at("version"), 1);
  EXPECT_EQ(fact.at("provenance"), "recorded");
  EXPECT_EQ(fact.at("description"), "Invoice INV-000001");
  ASSERT_EQ(fact.at("lines").size(), 4u);
  EXPECT_EQ(fact.at("lines")[0].at("partySyncId"), "party-ada");
  EXPECT_EQ(fact.at("lines")[0].at("amountUnits"), 1000000);
  const std::vector<std::string> before = postedLines("je-invoice-1-document");
  transaction([&](TransactionContext& tx) {
    // Replaying a matching fact over an invoice that is already posted must leave its lines as
    // they were.
    replayDocumentPostingFact(tx, DocumentKind::Invoice, id, fact);
  });
  EXPECT_EQ(postedLines("je-invoice-1-document"), before);

  Json changed = fact;
  changed["lines"][0]["amountUnits"] = 1000100;
  changed["lines"][3]["amountUnits"] = 1000100;
  EXPECT_THAT(failureKey([&](TransactionContext& tx) {
                replayDocumentPostingFact(tx, DocumentKind::Invoice, id, changed);
              }),
              HasSubstr("documents.errors.postingFactMismatch"));
}

}  // namespace
}  // namespace kestrova::app::testing
