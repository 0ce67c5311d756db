// Allocation actions on a real workspace database: applying an existing payment, removing an
// allocation and cancelling (voiding or archiving) a payment with allocation history, each an
// action row with its own journal, while the payment's own journal stays. The ledger audit runs
// after every test.
#include "app/domain/payments/allocation_actions.h"

#include "app/domain/documents/documents.h"
#include "app/domain/ledger/posting_rules.h"
#include "app/domain/payments/money_accounts.h"
#include "tests/app/domain/payments/payments_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

// The helpers each commit one action, so every step in a test starts from stored facts. Expected
// lines read as direction, account, then native units and base units, with 10000 units to one
// currency unit.
class AllocationActionTest : public PaymentsTest {
 protected:
  // Options are empty unless a test sets a key or a date; the action then gets its own id and
  // today's date.
  AllocationAction apply(int64_t paymentId, int64_t invoice, int64_t units,
                         const AllocationActionOptions& options = {}) {
    AllocationAction action;
    transaction([&](TransactionContext& tx) {
      action = saveAllocation(tx, allocationRequest(paymentId, "invoice", invoice, units), options,
                              fixture_.services);
    });
    return action;
  }

  AllocationAction remove(int64_t allocationId, const std::string& reason) {
    AllocationAction action;
    transaction([&](TransactionContext& tx) {
      action = removeAllocation(tx, {allocationId, std::nullopt, std::nullopt, reason},
                                fixture_.services);
    });
    return action;
  }

  // An action and the allocation it wrote are separate rows, linked by the action's sync id.
  // Removal needs the allocation's id, so tests go through this lookup.
  int64_t allocationOf(const AllocationAction& action) {
    int64_t id = 0;
    transaction(
        [&](TransactionContext& tx) { id = requireAllocationWrittenBy(tx, action.syncId).id; });
    return id;
  }

  static std::string actionEntry(const AllocationAction& action) {
    return "je-payment_allocation_action-" + std::to_string(action.id) + "-allocation";
  }

  // The customer's receivable in base units (debit − credit) over every entry.
  int64_t customerReceivable() {
    // Counts every entry, including reversals, so it shows what the customer owes after the whole
    // history. COALESCE gives 0 when the customer has no lines yet.
    return scalar(
        "SELECT COALESCE(SUM(CASE line.direction WHEN 'debit' THEN line.base_amount_minor "
        "ELSE -line.base_amount_minor END), 0) FROM journal_lines AS line "
        "JOIN accounts AS account ON account.id = line.account_id "
        "WHERE account.code = 'accounts_receivable' AND line.party_id = ?",
        {customerId_});
  }
};

TEST_F(AllocationActionTest, ApplyRemoveAndCancelEachJournalTheirOwnChange) {
  const int64_t first = document({.totalUnits = 600000});
  const int64_t second = document({.totalUnits = 900000});
  // 100.00 is 1000000 units, less than the 1500000 of both invoices together, so the second
  // invoice can be covered only in part.
  const Payment payment = createPayment(inflow("100.00"));
  const std::vector<std::string> paymentLines = {"debit money:ma-till 1000000/1000000",
                                                 "credit accounts_receivable 1000000/1000000"};

  const AllocationAction applied = apply(payment.id, first, 600000);
  EXPECT_EQ(applied.kind, "apply");
  EXPECT_EQ(applied.status, "local") << "a personal workspace keeps its actions";
  EXPECT_EQ(applied.effectiveDate, "2026-01-01");
  // Both lines hit receivables and cancel out: the debit uses up the payment's credit and the
  // credit settles the invoice. The total owed does not move, because the payment's own journal
  // already lowered it.
  EXPECT_THAT(linesOf(actionEntry(applied)),
              ElementsAre("debit accounts_receivable 600000/600000",
                          "credit accounts_receivable 600000/600000"));
  EXPECT_EQ(linesOf(paymentEntry(payment.id)), paymentLines) << "the payment's journal stays";

  // Nothing more than the payment's 40.00 can follow; the second action names the first.
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              // After 600000 is applied, 400000 of the payment is left, so 400100 is just 100
              // units too many.
              saveAllocation(tx, allocationRequest(payment.id, "invoice", second, 400100), {},
                             fixture_.services);
            }),
            "allocation.exceedsBalance");
  // The mode changes between the two actions, which is why the first stays "local" and the next
  // one is "pending".
  transaction([&](TransactionContext& tx) {
    tx.runAsync("INSERT OR REPLACE INTO business_context_state (id, mode) VALUES (1, 'business')");
  });
  const AllocationAction rest = apply(payment.id, second, 400000);
  EXPECT_EQ(rest.status, "pending") << "a business shares its actions through the server";
  EXPECT_EQ(rest.payload.at("predecessors"), Json::array({applied.syncId}));
  // The balance is the one before this action: 1000000 less the 600000 already applied.
  EXPECT_EQ(rest.payload.at("links").at(0).at("sourceBalance").at("native"), 400000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocation_action_members WHERE action_id = ?",
                   {rest.id}),
            2);

  const int64_t restAllocation = allocationOf(rest);
  const AllocationAction removal = remove(restAllocation, "Wrong invoice");
  // The same two lines as the application with the directions swapped. The application's own entry
  // is not touched.
  EXPECT_THAT(linesOf(actionEntry(removal)),
              ElementsAre("credit accounts_receivable 400000/400000",
                          "debit accounts_receivable 400000/400000"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_entries WHERE description = "
                   "'Remove allocation: Wrong invoice'"),
            1);
  // Removal archives the allocation row and notes which action did it, so the history stays
  // readable.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocations WHERE archived_at IS NOT NULL "
                   "AND removed_by_action_sync_id = ?",
                   {removal.syncId}),
            1);
  // The archived row can still be found, so a second removal gets a code of its own.
  EXPECT_EQ(
      failureCode([&](TransactionContext& tx) {
        removeAllocation(tx, {restAllocation, std::nullopt, std::nullopt, ""}, fixture_.services);
      }),
      "allocation.alreadyRemoved");

  // Voiding cancels through an action: the payment keeps its journal and a cancellation entry
  // reverses it and the allocation it still had, so the customer owes both invoices again.
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(voidPaymentInTransaction(tx, payment.id, fixture_.services).status, "voided");
  });
  EXPECT_EQ(linesOf(paymentEntry(payment.id)), paymentLines);
  // The first pair reverses the payment's 1000000, the second the 600000 still allocated to the
  // first invoice. The 400000 is absent because its removal has already been journalled; reversing
  // it again would count it twice.
  EXPECT_THAT(linesOf("je-payment-" + std::to_string(payment.id) + "-allocation"),
              ElementsAre("credit money:ma-till 1000000/1000000",
                          "debit accounts_receivable 1000000/1000000",
                          "credit accounts_receivable 600000/600000",
                          "debit accounts_receivable 600000/600000"));
  // With the payment and its allocations undone, the two invoices remain: 600000 plus 900000.
  EXPECT_EQ(customerReceivable(), 1500000);
  // The payment row points to its cancelling action, and the payload records that the cancellation
  // was a void and not an archive.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocation_actions WHERE sync_id = "
                   "(SELECT allocation_cancellation_action_sync_id FROM payments WHERE id = ?) "
                   "AND json_extract(payload_json, '$.kind') = 'cancel_payment' "
                   "AND json_extract(payload_json, '$.cancellation.mode') = 'void'",
                   {payment.id}),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocations WHERE archived_at IS NULL"), 0);
  // Re-posting from the facts gives the same entries.
  const std::string cancellationEntry = "je-payment-" + std::to_string(payment.id) + "-allocation";
  // Kept as a copy before the rebuild, so the comparison is with what the void itself posted.
  const std::vector<std::string> cancellation = linesOf(cancellationEntry);
  transaction([&](TransactionContext& tx) {
    // One rebuild of the payment has to restore both of its entries, the original receipt and the
    // cancellation.
    rebuildPostingForSource(tx, "payment", payment.id);
    rebuildPostingForSource(tx, "payment_allocation_action", applied.id);
  });
  EXPECT_EQ(linesOf(cancellationEntry), cancellation);
  EXPECT_EQ(linesOf(paymentEntry(payment.id)), paymentLines);
}

TEST_F(AllocationActionTest, ForeignAllocationsSplitDocumentAndPaymentExchange) {
  // A EUR invoice of 100.00 booked at 1.10; the EUR payment came in at 1.20.
  const int64_t invoice = document(
      {.currency = "EUR", .rate = "1.10", .totalUnits = 1000000, .totalBaseUnits = 1100000});
  PaymentInput input = inflow("100.00", "EUR", "1.20");
  transaction([&](TransactionContext& tx) {
    // The receipt is directed to a EUR account created here, so the payment and its account share
    // a currency.
    input.moneyAccountId =
        createMoneyAccount(tx, {"Euro till", Json::object(), "cash", "EUR", false},
                           fixture_.services)
            .id;
  });
  const Payment payment = createPayment(input);
  const AllocationAction action = apply(payment.id, invoice, 1000000);
  // The debit takes the payment's credit at its own rate, 1.20, and the credit clears the invoice
  // at 1.10. The 100000 base units between 1200000 and 1100000 are the realised gain.
  EXPECT_THAT(linesOf(actionEntry(action)),
              ElementsAre("debit accounts_receivable 1000000/1200000",
                          "credit accounts_receivable 1000000/1100000",
                          "credit realized_fx_gain 100000/100000"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_lines WHERE description = 'Document realized FX'"),
            1);
  // In base units: 1100000 from the invoice, less 1200000 received, plus 1200000 and less 1100000
  // from the action.
  EXPECT_EQ(customerReceivable(), 0) << "the invoice is settled and its gain realised";
}

TEST_F(AllocationActionTest, AKeyReturnsItsActionOnlyForTheSameContent) {
  const int64_t invoice = document({.totalUnits = 600000});
  const Payment payment = createPayment(inflow("100.00"));
  // The key supplied here becomes the action's sync id, which is how a repeated call is
  // recognised.
  const AllocationAction first = apply(payment.id, invoice, 100000, {"op-1", "2025-12-30"});
  EXPECT_EQ(first.syncId, "op-1");
  // Repeating the call with equal content returns the stored action. The count below shows that no
  // second allocation was written.
  EXPECT_EQ(apply(payment.id, invoice, 100000, {"op-1", "2025-12-30"}).id, first.id);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocations"), 1);
  struct Case {
    const char* what;
    int64_t units;
    std::optional<std::string> date;
  };
  // Each case changes one part and keeps the other, so the amount and the date are each shown to
  // belong to the content compared under the key.
  for (const Case& changed :
       {Case{"another amount", 200000, "2025-12-30"}, Case{"another date", 100000, "2025-12-31"}}) {
    SCOPED_TRACE(changed.what);
    EXPECT_EQ(failureCode([&](TransactionContext& tx) {
                saveAllocation(tx, allocationRequest(payment.id, "invoice", invoice, changed.units),
                               {"op-1", changed.date}, fixture_.services);
              }),
              "allocation.keyChanged");
  }
}

TEST_F(AllocationActionTest, RefusesBadDatesLongReasonsAndOwnedSettlements) {
  const int64_t invoice = document({.totalUnits = 600000});
  const Payment payment = createPayment(inflow("100.00"));
  // One allocation serves every refusal below. Each must leave it in place, or the removal that
  // succeeds later would fail as already removed.
  const int64_t allocation = allocationOf(apply(payment.id, invoice, 100000));
  struct Refusal {
    std::optional<std::string> date;
    std::string reason;
    std::string code;
  };
  // Today is 2026-01-01 in this workspace, so the first date is one day ahead. The second has the
  // right form but no such day exists, and the third is not in year-month-day form. The reason is
  // one character over the limit of 1000.
  for (const Refusal& refusal : std::vector<Refusal>{
           {"2026-01-02", "", "allocation.invalidDate"},  // after today
           {"2025-02-30", "", "allocation.invalidDate"},
           {"01/12/2025", "", "allocation.invalidDate"},
           {std::nullopt, std::string(1001, 'x'), "allocation.reasonTooLong"},
       }) {
    SCOPED_TRACE(refusal.code);
    EXPECT_EQ(failureCode([&](TransactionContext& tx) {
                removeAllocation(tx, {allocation, std::nullopt, refusal.date, refusal.reason},
                                 fixture_.services);
              }),
              refusal.code);
  }
  // 1000 characters of two bytes each are within the limit.
  std::string arabic;
  // The text is 2000 bytes long, so a limit counted in bytes would refuse it.
  for (int i = 0; i < 1000; ++i)
    arabic += "\xd8\xb3";
  EXPECT_EQ(remove(allocation, arabic).kind, "remove");
  // Applying a payment follows the same date rule as removing an allocation.
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              saveAllocation(tx, allocationRequest(payment.id, "invoice", invoice, 100000),
                             {std::nullopt, "2026-01-02"}, fixture_.services);
            }),
            "allocation.invalidDate");
}

// The two payments differ only in amount and in whether they have an allocation, and that decides
// which way archiving goes.
TEST_F(AllocationActionTest, ArchivingCancelsWithHistoryAndOtherwiseOnlyHides) {
  const int64_t invoice = document({.totalUnits = 600000});
  const Payment allocated = createPayment(inflow("100.00"));
  apply(allocated.id, invoice, 600000);
  const Payment plain = createPayment(inflow("5.00"));
  transaction([&](TransactionContext& tx) {
    EXPECT_TRUE(archivePaymentInTransaction(tx, allocated.id, fixture_.services).archivedAt);
    EXPECT_TRUE(archivePaymentInTransaction(tx, plain.id, fixture_.services).archivedAt);
    // Both payments leave the ordinary list, whichever way they were archived.
    EXPECT_TRUE(listPayments(tx, {}).empty());
  });
  // Only the allocated payment produced a cancelling action; the plain one has no allocation
  // history to reverse.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_allocation_actions WHERE "
                   "json_extract(payload_json, '$.cancellation.mode') = 'archive'"),
            1);
  // The invoice is owed in full again. Neither the 100.00 nor the 5.00 payment lowers the
  // receivable any more.
  EXPECT_EQ(customerReceivable(), 600000);
  // The plain payment's journal lines are taken away, not reversed by a second entry.
  EXPECT_THAT(linesOf(paymentEntry(plain.id)), ::testing::IsEmpty());
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              archivePaymentInTransaction(tx, plain.id, fixture_.services);
            }),
            "payments.alreadyArchived");
}

// Notes applied to open documents through the documents module's own postings: a credit note
// to an invoice of its customer, a debit note to a bill of its vendor.
class NoteAllocationTest : public AllocationActionTest {
 protected:
  int64_t submitted(DocumentKind kind, int64_t party, const std::string& amount,
                    const std::string& currency = "USD", const std::string& rate = "1") {
    Json input = {
        {"partyId", party},
        {"currency", currency},
        {"issuedAt", "2024-05-01"},
        {"items", Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", amount}}})}};
    if (currency != "USD")
      input["exchangeRate"] = rate;
    int64_t id = 0;
    transaction([&](TransactionContext& tx) {
      id = createSubmittedDocument(tx, kind, input, fixture_.services, {}).at("id").get<int64_t>();
    });
    return id;
  }

  AllocationAction applyNote(const std::string& kind, int64_t note, int64_t target, int64_t units,
                             const AllocationActionOptions& options = {}) {
    AllocationAction action;
    transaction([&](TransactionContext& tx) {
      action = saveNoteAllocation(tx, {kind, note, target, units}, options, fixture_.services);
    });
    return action;
  }

  int64_t open(const std::string& kind, int64_t id) {
    int64_t units = 0;
    transaction([&](TransactionContext& tx) {
      units = documentOpenBalance(tx, *readSettlementDocument(tx, kind, id)).units;
    });
    return units;
  }
};

TEST_F(NoteAllocationTest, ACreditNoteReducesWhatItsInvoiceStillOwes) {
  const int64_t invoice = submitted(DocumentKind::Invoice, customerId_, "100.00");
  const int64_t note = submitted(DocumentKind::CreditNote, customerId_, "30.00");
  const int64_t receivable = customerReceivable();
  const AllocationAction action =
      applyNote("credit_note", note, invoice, 300000, {std::string("note-1"), "2024-05-02"});
  EXPECT_EQ(open("invoice", invoice), 700000);
  EXPECT_EQ(open("credit_note", note), 0) << "nothing left to refund";
  EXPECT_THAT(linesOf(actionEntry(action)),
              ElementsAre("debit accounts_receivable 300000/300000",
                          "credit accounts_receivable 300000/300000"));
  EXPECT_EQ(customerReceivable(), receivable) << "the customer owes the same in all";
  // The same key and content is the same action; more than is open is refused.
  EXPECT_EQ(
      applyNote("credit_note", note, invoice, 300000, {std::string("note-1"), "2024-05-02"}).id,
      action.id);
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              saveNoteAllocation(tx, {"credit_note", note, invoice, 100}, {}, fixture_.services);
            }),
            "allocation.exceedsBalance");
  // An applied note stays until its application is removed; removal reverses the journal.
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              cancelDocument(tx, DocumentKind::CreditNote, note, fixture_.services, {});
            }),
            "documents.noteWithPaymentsImmutable");
  const int64_t allocation = allocationOf(action);
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              removeAllocation(tx, {allocation, std::nullopt, "2024-05-01", ""}, fixture_.services);
            }),
            "allocation.backdated");
  const AllocationAction removal = remove(allocation, "Wrong invoice");
  EXPECT_THAT(linesOf(actionEntry(removal)),
              ElementsAre("credit accounts_receivable 300000/300000",
                          "debit accounts_receivable 300000/300000"));
  EXPECT_EQ(open("invoice", invoice), 1000000);
  EXPECT_EQ(open("credit_note", note), 300000);
  // Applied again before that removal's date it would count twice in between; from it, it may.
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              saveNoteAllocation(tx, {"credit_note", note, invoice, 300000},
                                 {std::nullopt, "2024-05-03"}, fixture_.services);
            }),
            "allocation.backdated");
  applyNote("credit_note", note, invoice, 300000);
  EXPECT_EQ(open("invoice", invoice), 700000);
}

TEST_F(NoteAllocationTest, ADebitNoteReducesWhatItsBillStillOwes) {
  const int64_t bill = submitted(DocumentKind::Bill, vendorId_, "50.00");
  const int64_t note = submitted(DocumentKind::DebitNote, vendorId_, "20.00");
  const AllocationAction action = applyNote("debit_note", note, bill, 150000);
  EXPECT_EQ(open("bill", bill), 350000);
  EXPECT_EQ(open("debit_note", note), 50000);
  EXPECT_THAT(linesOf(actionEntry(action)), ElementsAre("credit accounts_payable 150000/150000",
                                                        "debit accounts_payable 150000/150000"));
}

// A note issued at 1.20 that settles part of an invoice booked at 1.10: the note's credit of 36.00
// clears 33.00 of receivable, and the 3.00 it was worth more is realised.
TEST_F(NoteAllocationTest, AForeignNoteRealisesItsExchangeDifference) {
  transaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
  });
  const int64_t invoice = submitted(DocumentKind::Invoice, customerId_, "100.00", "EUR", "1.10");
  const int64_t note = submitted(DocumentKind::CreditNote, customerId_, "30.00", "EUR", "1.20");
  const AllocationAction action = applyNote("credit_note", note, invoice, 300000);
  const std::vector<std::string> lines = linesOf(actionEntry(action));
  EXPECT_THAT(lines, ElementsAre("debit accounts_receivable 300000/360000",
                                 "credit accounts_receivable 300000/330000",
                                 "credit realized_fx_gain 30000/30000"));
}

TEST_F(NoteAllocationTest, NotesOnlyMeetDocumentsTheyCanOffset) {
  const int64_t invoice = submitted(DocumentKind::Invoice, customerId_, "100.00");
  const int64_t note = submitted(DocumentKind::CreditNote, customerId_, "30.00");
  const int64_t otherNote = submitted(DocumentKind::CreditNote, vendorId_, "30.00");
  const int64_t bill = submitted(DocumentKind::Bill, vendorId_, "50.00");
  const struct {
    NoteAllocationRequest request;
    AllocationActionOptions options;
    const char* code;
  } cases[] = {
      {{"credit_note", otherNote, invoice, 100000}, {}, "allocation.ineligible"},
      {{"debit_note", note, bill, 100000}, {}, "allocation.ineligible"},
      {{"invoice", invoice, invoice, 100000}, {}, "allocation.ineligible"},
      {{"credit_note", note, 999, 100000}, {}, "allocation.ineligible"},
      {{"credit_note", note, invoice, 0}, {}, "allocation.exceedsBalance"},
      {{"credit_note", note, invoice, 300100}, {}, "allocation.exceedsBalance"},
      {{"credit_note", note, invoice, 100000},
       {std::nullopt, "2024-04-30"},
       "allocation.invalidDate"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureCode([&](TransactionContext& tx) {
                saveNoteAllocation(tx, c.request, c.options, fixture_.services);
              }),
              c.code)
        << c.request.noteKind << " " << c.request.noteId << " -> " << c.request.targetId;
  EXPECT_EQ(scalar("SELECT count(*) FROM payment_allocations"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM payment_allocation_actions"), 0);
}

}  // namespace
}  // namespace kestrova::app::testing
