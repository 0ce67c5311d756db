#include "app/domain/ledger/posting_engine.h"

#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/ledger/posting_environment.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LedgerTest;

class PostingEngineTest : public LedgerTest {
 protected:
  std::optional<int64_t> post(
      const PostingSource& posting, std::vector<PostingLine> lines,
      const PostingEnvironment& environment = standardPostingEnvironment()) {
    std::optional<int64_t> id;
    transaction(
        [&](TransactionContext& tx) { id = replacePosting(tx, posting, lines, environment); });
    return id;
  }

  // The end date belongs to the locked range: a lock ending 2024-03-31 refuses that day and lets
  // 2024-04-01 through. The defaults make an active lock on the book.
  void lock(const std::string& startsOn, const std::string& endsOn,
            const std::string& scope = "book", int active = 1) {
    transaction([&](TransactionContext& tx) {
      tx.runAsync(
          "INSERT INTO accounting_locks (scope, starts_on, ends_on, source_revision, active) "
          "VALUES (?, ?, ?, 'test-lock', ?)",
          {scope, startsOn, endsOn, active});
    });
  }
};

TEST_F(PostingEngineTest, WritesTheEntryWithDerivedIdentitiesAndExactUnits) {
  const int64_t id = newJournalSource();
  // The 0 is a placeholder. With exactUnits reset, the engine has to derive the units from the
  // decimal text: "12.5" becomes 125000, at 10000 units to one, and balances the credit given
  // directly in units.
  PostingLine debit = line("cash_on_hand", "debit", 0);
  debit.exactUnits.reset();
  debit.amount = "12.5";
  PostingLine credit = line("other_income", "credit", 125000);
  const std::optional<int64_t> entry = post(source(id), {debit, credit});
  ASSERT_TRUE(entry.has_value());
  const std::string syncId = "je-accountant_journal-" + std::to_string(id) + "-adjustment";
  EXPECT_EQ(scalar("SELECT id FROM journal_entries WHERE sync_id = ?", {syncId}), *entry);
  EXPECT_THAT(linesOf(syncId),
              ElementsAre("debit cash_on_hand 125000/125000", "credit other_income 125000/125000"));
  // line_index counts from zero while the suffix of the line's sync id counts from one, so the
  // second line has index 1 and ends in "-2".
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_lines WHERE sync_id = ? AND line_index = 1",
                   {"jl-accountant_journal-" + std::to_string(id) + "-adjustment-2"}),
            1);
}

TEST_F(PostingEngineTest, OneUnitOffIsRefusedAndTheEarlierEntryStaysByteIdentical) {
  const int64_t id = newJournalSource();
  post(source(id), {line("cash_on_hand", "debit", 10000), line("other_income", "credit", 10000)});
  const std::string syncId = "je-accountant_journal-" + std::to_string(id) + "-adjustment";
  // Taken after a valid posting, so the later comparisons are against a real entry and not an
  // empty text.
  const std::string before = entryText(syncId);

  PostingLine credit = line("other_income", "credit", 20000);
  // The transaction amounts still agree at 20000 on both sides; the base amounts alone differ,
  // 20000 against 19999. This shows that balance is checked on the base to the last unit.
  credit.exactUnits->base = 19999;
  const std::string message = failure([&](TransactionContext& tx) {
    replacePosting(tx, source(id), {line("cash_on_hand", "debit", 20000), credit});
  });
  EXPECT_EQ(message, "Unbalanced journal entry for accountant_journal:" + std::to_string(id));
  EXPECT_EQ(entryText(syncId), before);

  // Also when the caller catches the failure and commits its transaction.
  transaction([&](TransactionContext& tx) {
    // The exception is caught inside the callback, so no rollback hides a partial write. The
    // earlier entry stays intact here only if replacePosting itself leaves nothing half done.
    EXPECT_THROW(
        replacePosting(tx, source(id),
                       {line("cash_on_hand", "debit", 1), line("other_income", "credit", 2)}),
        PostingError);
  });
  EXPECT_EQ(entryText(syncId), before);
}

TEST_F(PostingEngineTest, RepostingKeepsTheIdentityAndRenumbersLinesFromZero) {
  const int64_t id = newJournalSource();
  const std::optional<int64_t> first = post(
      source(id), {line("cash_on_hand", "debit", 30000), line("other_income", "credit", 30000)});
  // Kind, id and event are unchanged, so this replaces the first entry although the date and the
  // number of lines differ. The date is not part of the identity.
  const std::optional<int64_t> second =
      post(source(id, "2024-05-02"),
           {line("other_expense", "debit", 10000), line("cash_on_hand", "debit", 20000),
            line("other_income", "credit", 30000)});
  EXPECT_EQ(first, second);
  const std::string syncId = "je-accountant_journal-" + std::to_string(id) + "-adjustment";
  EXPECT_THAT(linesOf(syncId),
              ElementsAre("debit other_expense 10000/10000", "debit cash_on_hand 20000/20000",
                          "credit other_income 30000/30000"));
  // Three rows, not five: the two lines of the first posting are gone rather than left beside the
  // new ones.
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_lines WHERE journal_entry_id = ?", {*first}), 3);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 1);

  // No lines: the source's entry goes.
  EXPECT_FALSE(post(source(id), {}).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0);
}

TEST_F(PostingEngineTest, RefusesBadAmounts) {
  const int64_t id = newJournalSource();
  // All cases share this message, which proves they are refused for the amount and not for a
  // missing balance or account.
  const std::string expected =
      "Invalid journal line amount for accountant_journal:" + std::to_string(id);
  // Builds a line whose amount exists as text alone; the 0 passed to line() is dropped by the
  // reset.
  const auto decimal = [](std::string code, std::string direction, std::string amount) {
    PostingLine posting = line(std::move(code), std::move(direction), 0);
    posting.exactUnits.reset();
    posting.amount = std::move(amount);
    return posting;
  };
  // The transaction amount stays positive, so the negative base is the single thing wrong with
  // this pair.
  PostingLine negativeBase = line("cash_on_hand", "debit", 100);
  negativeBase.exactUnits->base = -100;
  PostingLine negativeBaseCredit = line("other_income", "credit", 100);
  negativeBaseCredit.exactUnits->base = -100;
  // Both sides of each pair carry equal amounts, so a balance check would accept them.
  // 9007199254740992 is 2 to the power 53, one more than the largest integer up to which a double
  // represents all integers exactly. "1.00001" would be 10000.1 units, which is not a whole
  // number.
  const std::vector<std::vector<PostingLine>> cases = {
      {line("cash_on_hand", "debit", 0), line("other_income", "credit", 0)},
      {line("cash_on_hand", "debit", -5), line("other_income", "credit", -5)},
      {negativeBase, negativeBaseCredit},
      {line("cash_on_hand", "debit", 9007199254740992),
       line("other_income", "credit", 9007199254740992)},
      {decimal("cash_on_hand", "debit", "1.00001"), decimal("other_income", "credit", "1.00001")},
      {decimal("cash_on_hand", "debit", "abc"), decimal("other_income", "credit", "abc")},
  };
  for (const std::vector<PostingLine>& lines : cases) {
    // Each case gets its own transaction, and since none leaves an entry behind, the same source
    // can serve them all.
    EXPECT_EQ(failure([&](TransactionContext& tx) { replacePosting(tx, source(id), lines); }),
              expected);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0);
}

TEST_F(PostingEngineTest, RevaluationLinesMayMoveTheBaseAlone) {
  const int64_t id = newJournalSource();
  PostingSource revaluation = source(id);
  // The purpose is what marks this posting as a revaluation; the source row is an ordinary one.
  revaluation.purpose = "fx_revaluation";
  // The amount stays at 0 EUR while the base moves by 5000 USD, which the credit of 5000 balances.
  // The base currency is set explicitly because line() fills in the transaction currency alone.
  PostingLine receivable = line("accounts_receivable", "debit", 0, "EUR");
  receivable.baseCurrency = "USD";
  receivable.exactUnits->base = 5000;
  EXPECT_TRUE(post(revaluation, {receivable, line("other_income", "credit", 5000)}).has_value());
}

TEST_F(PostingEngineTest, ResolvesCodesAndRedirectsTheCashRoleToTheMoneyLedger) {
  const int64_t id = newJournalSource();
  PostingLine cash = line("cash_on_hand", "debit", 40000);
  // With a money account set, the general cash role is swapped for that account's own ledger, so
  // the stored account_id differs from the one the code names.
  cash.moneyAccountId = moneyAccountId();
  post(source(id), {cash, line("other_income", "credit", 40000)});
  // No filter on the entry is needed, as this is the one entry in the workspace at this point.
  EXPECT_EQ(scalar("SELECT account_id FROM journal_lines WHERE line_index = 0"), moneyLedgerId());
  EXPECT_EQ(scalar("SELECT money_account_id FROM journal_lines WHERE line_index = 0"),
            moneyAccountId());

  EXPECT_EQ(failure([&](TransactionContext& tx) {
              replacePosting(tx, source(id),
                             {line("no_such_role", "debit", 1), line("other_income", "credit", 1)});
            }),
            "Missing seeded account for code no_such_role");
  PostingLine orphan = line("bank_account", "debit", 1);
  // Set-up creates a single money account and its id is not 999, so no ledger can be found. The
  // lines balance at 1 against 1, which leaves the lookup as the cause.
  orphan.moneyAccountId = 999;
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              replacePosting(tx, source(id), {orphan, line("other_income", "credit", 1)});
            }),
            "Missing chart ledger for money account 999");
  // This code does resolve to an account, but not to one that accepts postings, so the refusal
  // differs from that of an unknown code.
  EXPECT_THAT(failure([&](TransactionContext& tx) {
                replacePosting(tx, source(id),
                               {line("chart:general-trading:assets", "debit", 1),
                                line("other_income", "credit", 1)});
              }),
              HasSubstr("Journal entries require a posting account"));
}

TEST_F(PostingEngineTest, ClosedPeriodRefusesTheLockedDatesOnlyOnNewAndOldDate) {
  const int64_t early = newJournalSource();
  // Has to come before the lock is inserted, since 2024-03-15 falls inside it and would be refused
  // afterwards.
  post(source(early, "2024-03-15"),
       {line("cash_on_hand", "debit", 100), line("other_income", "credit", 100)});
  lock("2024-01-01", "2024-03-31");
  lock("2024-04-01", "2024-04-30", "inventory");  // another scope: not a book lock
  lock("2024-06-01", "2024-06-30", "book", 0);    // inactive

  const int64_t id = newJournalSource();
  const auto balanced = std::vector<PostingLine>{line("cash_on_hand", "debit", 100),
                                                 line("other_income", "credit", 100)};
  // Caught by hand because failure() returns the message alone, and the code, scope and source
  // revision of the typed error are checked too.
  try {
    transaction(
        [&](TransactionContext& tx) { replacePosting(tx, source(id, "2024-03-31"), balanced); });
    FAIL() << "posting inside the lock succeeded";
  } catch (const ClosedAccountingPeriodError& error) {
    EXPECT_STREQ(error.what(), "Accounting period is closed for 2024-03-31");
    EXPECT_EQ(error.code(), "closed_accounting_period");
    EXPECT_EQ(error.lockScope(), "book");
    // The revision names the posting that was refused, not the 'test-lock' revision stored with
    // the lock.
    EXPECT_EQ(error.sourceRevision(), "accountant_journal:" + std::to_string(id) + ":adjustment");
  }
  // The day after the book lock ends, given with a time of day. It lies inside the inventory lock,
  // which must not stop it.
  EXPECT_TRUE(post(source(id, "2024-04-01T09:30:00Z"), balanced).has_value());
  // Falls within the inactive lock, so active = 0 has to be respected for this to post.
  EXPECT_TRUE(post(source(newJournalSource(), "2024-06-15"), balanced).has_value());

  const std::string syncId = "je-accountant_journal-" + std::to_string(early) + "-adjustment";
  const std::string before = entryText(syncId);
  // The new date is open, but the stored entry is dated 2024-03-15 inside the lock. Moving it out
  // would change a closed period, so the old date is refused and named in the message.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              replacePosting(tx, source(early, "2024-04-05"), balanced);
            }),
            "Accounting period is closed for 2024-03-15");
  EXPECT_EQ(entryText(syncId), before);
}

// A captured invoice: posted once with its facts marked, then never rewritten.
TEST_F(PostingEngineTest, CapturedDocumentLinesCannotChange) {
  // The capture rule alone: without the payments module's reader this cash invoice posts as given.
  const PostingEnvironment noCashReader{};
  int64_t invoice = 0;
  transaction([&](TransactionContext& tx) {
    invoice = tx.runAsync(
                    "INSERT INTO invoices (sync_id, invoice_number, currency, base_currency, "
                    "payment_type, issued_at) VALUES ('inv-1', 'INV-1', 'USD', 'USD', 'cash', "
                    "'2024-05-01')")
                  .lastInsertRowId;
  });
  PostingSource document = source(invoice, "2024-05-01", "invoice", "document");
  document.documentSyncId = "inv-1";
  const auto lines = std::vector<PostingLine>{line("accounts_receivable", "debit", 500),
                                              line("sales_revenue", "credit", 500)};
  const std::optional<int64_t> entry = post(document, lines, noCashReader);
  EXPECT_EQ(scalar("SELECT document_posting_version FROM journal_entries WHERE id = ?", {*entry}),
            1);
  EXPECT_EQ(post(document, lines, noCashReader), entry);  // identical lines: kept as they are

  const std::string before = entryText("je-invoice-" + std::to_string(invoice) + "-document");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              replacePosting(
                  tx, document,
                  {line("accounts_receivable", "debit", 600), line("sales_revenue", "credit", 600)},
                  noCashReader);
            }),
            "Invalid posting payload: the posted lines of captured document invoice:" +
                std::to_string(invoice) + " cannot change");
  EXPECT_EQ(entryText("je-invoice-" + std::to_string(invoice) + "-document"), before);
}

// Records what the engine asked and answers with a fixed settlement.
class FakeSettlements final : public CashDocumentSettlements {
 public:
  std::optional<CashSettlement> settlementOf(TransactionContext&, std::string_view kind,
                                             int64_t id) override {
    // The view is copied into a string, because the log is read after the call has ended.
    calls.push_back(std::string(kind) + ":" + std::to_string(id));
    return settlement;
  }
  std::vector<std::string> calls;
  // Set by the test before it posts; while it is empty, the engine is told that there is no
  // settlement.
  std::optional<CashSettlement> settlement;
};

TEST_F(PostingEngineTest, CashDocumentsPostThroughTheirSettlement) {
  int64_t invoice = 0;
  transaction([&](TransactionContext& tx) {
    invoice = tx.runAsync(
                    "INSERT INTO invoices (sync_id, invoice_number, currency, base_currency, "
                    "payment_type, issued_at) VALUES ('inv-2', 'INV-2', 'USD', 'USD', 'cash', "
                    "'2024-05-01')")
                  .lastInsertRowId;
  });
  FakeSettlements settlements;
  const PostingEnvironment environment{&settlements, {}};
  const PostingSource document = source(invoice, "2024-05-01", "invoice", "document");
  const auto lines = std::vector<PostingLine>{line("accounts_receivable", "debit", 10000),
                                              line("sales_revenue", "credit", 10000)};

  settlements.settlement = CashSettlement{false, {}, 0, "USD"};
  EXPECT_FALSE(post(document, lines, environment).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0);

  CashSettlementPayment payment;
  payment.accountCode = "cash_on_hand";
  payment.moneyAccountId = moneyAccountId();
  payment.amountUnits = 9900;
  payment.currency = "USD";
  payment.baseUnits = 9900;
  payment.baseCurrency = "USD";
  payment.realizedBaseDifference = -200;
  settlements.settlement = CashSettlement{true, {payment}, 100, "USD"};
  post(document, lines, environment);
  EXPECT_THAT(linesOf("je-invoice-" + std::to_string(invoice) + "-document"),
              ElementsAre("credit sales_revenue 10000/10000", "debit money:ma-till 9900/9900",
                          "debit realized_fx_loss 200/200", "credit settlement_rounding 100/100"));
  EXPECT_THAT(settlements.calls, ElementsAre("invoice:" + std::to_string(invoice),
                                             "invoice:" + std::to_string(invoice)));
}

TEST_F(PostingEngineTest, RealizedExchangeLines) {
  // A difference of zero needs no line, since a line without an amount would add nothing.
  EXPECT_FALSE(realizedExchangeLine(0, "USD").has_value());
  const std::optional<PostingLine> gain = realizedExchangeLine(25, "USD");
  EXPECT_EQ(gain->accountCode, "realized_fx_gain");
  EXPECT_EQ(gain->direction, "credit");
  EXPECT_EQ(gain->description, "Realized FX gain");
  const std::optional<PostingLine> loss = realizedExchangeLine(-25, "USD");
  EXPECT_EQ(loss->accountCode, "realized_fx_loss");
  EXPECT_EQ(loss->direction, "debit");
  // The sign is carried by account and direction, so the stored amount is the positive 25.
  EXPECT_EQ(loss->exactUnits->base, 25);
}

}  // namespace
}  // namespace kestrova::app
