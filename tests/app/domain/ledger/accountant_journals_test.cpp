#include "app/domain/ledger/accountant_journals.h"

#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/ledger/manual_journal_drafts.h"
#include "app/domain/ledger/posting_rules.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;
using testing::LedgerTest;

class AccountantJournalsTest : public LedgerTest {
 protected:
  // Gives a valid adjustment: one credit and one debit of equal units, in that order. Tests rely
  // on the order, since they change lines[0] as the credit and lines[1] as the debit. A second
  // call with the same arguments yields the same fact, which the retry checks need.
  AccountantAdjustmentInput adjustment(std::string syncId = "aj-1", int64_t units = 150000) {
    AccountantAdjustmentInput input;
    input.syncId = std::move(syncId);
    input.effectiveOn = "2024-05-10";
    // The outer spaces are deliberate: the stored fact and the entry description are expected
    // without them.
    input.reason = "  Accrue May rent  ";
    input.evidenceRef = "Contract 17";
    input.currency = "USD";
    input.lines = {{"coa-general-trading-accrued_expenses", "credit", units},
                   {"acct-other_expense", "debit", units}};
    return input;
  }

  // Runs in a transaction of its own, so the journal is committed before the caller reads it back.
  // The callback returns nothing, hence the result is handed out through a captured local.
  // Exceptions pass through to the caller, which the permission test depends on.
  AccountantJournal postAdjustment(const AccountantAdjustmentInput& input) {
    AccountantJournal journal;
    transaction([&](TransactionContext& tx) {
      journal = postAccountantAdjustment(tx, input, fixture_.services);
    });
    return journal;
  }

  // The journal.<code> of what work throws, or "".
  std::string journalCode(const std::function<void(TransactionContext&)>& work) {
    // Only JournalError is turned into a code. Any other exception type escapes and fails the
    // test, so refusals that carry just a message are checked with failure() instead.
    try {
      transaction(work);
    } catch (const JournalError& error) {
      return error.code();
    }
    return "";
  }
};

TEST_F(AccountantJournalsTest, PostsAnAdjustmentAsACanonicalFact) {
  const AccountantJournal journal = postAdjustment(adjustment());
  EXPECT_EQ(journal.purpose, "adjustment");
  // The comparison is on the exact text, so it pins key order (alphabetical), the trimmed reason,
  // integer amounts and an explicit null for the unset cashFlowSection. A change to any of these
  // would alter what a retry is compared with.
  EXPECT_EQ(canonicalJson(journal.fact),
            "{\"cashFlowSection\":null,\"currency\":\"USD\",\"effectiveOn\":\"2024-05-10\","
            "\"evidenceRef\":\"Contract 17\",\"lines\":[{\"accountSyncId\":"
            "\"coa-general-trading-accrued_expenses\",\"amountMinor\":150000,\"direction\":"
            "\"credit\"},{\"accountSyncId\":\"acct-other_expense\",\"amountMinor\":150000,"
            "\"direction\":\"debit\"}],\"purpose\":\"adjustment\",\"reason\":\"Accrue May rent\","
            "\"syncId\":\"aj-1\",\"version\":1}");
  // The entry's sync id is built from the source kind, the journal's row id and the event, not
  // from the journal's own sync id "aj-1".
  const std::string entry = "je-accountant_journal-" + std::to_string(journal.id) + "-adjustment";
  EXPECT_THAT(linesOf(entry),
              ElementsAre("credit chart:general-trading:accrued_expenses 150000/150000",
                          "debit other_expense 150000/150000"));
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE description = 'Accrue May rent' "
                   "AND purpose = 'adjustment'"),
            1);
  // ASSERT rather than EXPECT, because records[0] must not be read when the list is empty.
  ASSERT_EQ(fixture_.audit.records.size(), 1u);
  EXPECT_EQ(fixture_.audit.records[0].recordSyncId, "aj-1");
  EXPECT_THAT(fixture_.sync.operations, ElementsAre("upsert accountant-journals aj-1"));

  // The same fact again returns the stored row; another fact under the id is refused.
  EXPECT_EQ(postAdjustment(adjustment()).id, journal.id);
  // The count stays at 1, so the retry above was answered from the stored row without a second
  // audit record.
  EXPECT_EQ(fixture_.audit.records.size(), 1u);
  // Same id "aj-1", but 160000 units in place of 150000. The lines balance, so the changed fact is
  // the only ground for refusal.
  EXPECT_EQ(journalCode([&](TransactionContext& tx) {
              postAccountantAdjustment(tx, adjustment("aj-1", 160000), fixture_.services);
            }),
            "journal.retryChanged");
  // Applying the stored fact directly, without services, also finds the existing row instead of
  // adding another.
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(applyAccountantJournal(tx, journal.fact).id, journal.id);
  });
}

TEST_F(AccountantJournalsTest, RefusesInvalidAdjustmentsAndWritesNothing) {
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO money_accounts (sync_id, name, kind, currency, archived_at) "
        "VALUES ('ma-old', 'Old', 'bank', 'USD', '2024-01-01T00:00:00Z')");
  });
  struct Case {
    const char* name;
    std::function<void(AccountantAdjustmentInput&)> change;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no sync id", [](auto& in) { in.syncId = " "; }, "journal.retryChanged"},
      {"no evidence", [](auto& in) { in.evidenceRef = " "; }, "journal.evidenceRequired"},
      {"long evidence", [](auto& in) { in.evidenceRef = std::string(501, 'e'); },
       "journal.evidenceRequired"},
      {"no reason", [](auto& in) { in.reason = ""; }, "journal.reasonRequired"},
      {"one line", [](auto& in) { in.lines.pop_back(); }, "journal.adjustmentLines"},
      {"101 lines",
       [](auto& in) {
         in.lines.assign(101, {"acct-other_expense", "debit", 100});
         in.lines.back() = {"acct-other_income", "credit", 10000};
       },
       "journal.adjustmentLines"},
      {"unbalanced", [](auto& in) { in.lines[0].amountMinor += 100; }, "journal.adjustmentLines"},
      {"zero", [](auto& in) { in.lines[0].amountMinor = in.lines[1].amountMinor = 0; },
       "journal.adjustmentLines"},
      {"below precision",
       [](auto& in) { in.lines[0].amountMinor = in.lines[1].amountMinor = 150001; },
       "journal.adjustmentLines"},
      {"other currency", [](auto& in) { in.currency = "EUR"; }, "journal.currencyChanged"},
      {"foreign line in the business currency",
       [](auto& in) {
         in.lines[0].foreignCurrency = "USD";
         in.lines[0].foreignAmountMinor = 10000;
       },
       "journal.adjustmentLines"},
      {"foreign line in an unsupported currency",
       [](auto& in) {
         in.lines[0].foreignCurrency = "XYZ";
         in.lines[0].foreignAmountMinor = 10000;
       },
       "journal.adjustmentLines"},
      {"foreign amount below its precision",
       [](auto& in) {
         in.lines[0].foreignCurrency = "EUR";
         in.lines[0].foreignAmountMinor = 10001;
       },
       "journal.adjustmentLines"},
      {"zero foreign amount",
       [](auto& in) {
         in.lines[0].foreignCurrency = "EUR";
         in.lines[0].foreignAmountMinor = 0;
       },
       "journal.adjustmentLines"},
      {"group account", [](auto& in) { in.lines[0].accountSyncId = "coa-general-trading-assets"; },
       "journal.ineligibleAccount"},
      {"unknown account", [](auto& in) { in.lines[0].accountSyncId = "nope"; },
       "journal.ineligibleAccount"},
      {"archived money account", [](auto& in) { in.lines[0].accountSyncId = "acct-money-ma-old"; },
       "journal.ineligibleAccount"},
      {"cash line without section",
       [](auto& in) { in.lines[0].accountSyncId = "acct-money-ma-till"; },
       "journal.cashFlowSection"},
      {"section without cash line", [](auto& in) { in.cashFlowSection = "operating"; },
       "journal.cashFlowSection"},
  };
  for (const Case& test : cases) {
    AccountantAdjustmentInput input = adjustment();
    test.change(input);
    const std::string code = journalCode(
        [&](TransactionContext& tx) { postAccountantAdjustment(tx, input, fixture_.services); });
    EXPECT_EQ(code, test.code) << test.name;
  }
  AccountantAdjustmentInput badDate = adjustment();
  badDate.effectiveOn = "2024-02-30";
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              postAccountantAdjustment(tx, badDate, fixture_.services);
            }),
            "Invalid business date");
  EXPECT_EQ(scalar("SELECT count(*) FROM accountant_journals"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries"), 0);
  EXPECT_TRUE(fixture_.audit.records.empty());
}

TEST_F(AccountantJournalsTest, CashLinesAreRecordedOnTheirMoneyAccount) {
  AccountantAdjustmentInput input = adjustment();
  // Replaces the expense debit with the till's ledger account, which makes this a cash line and
  // the section below mandatory.
  input.lines[1].accountSyncId = "acct-money-ma-till";
  input.lines[1].direction = "debit";
  input.cashFlowSection = "financing";
  const AccountantJournal journal = postAdjustment(input);
  EXPECT_EQ(journal.cashFlowSection, "financing");
  // The input names only a ledger account, so the money account id on the stored line has to be
  // worked out while posting.
  EXPECT_EQ(
      scalar("SELECT money_account_id FROM journal_lines WHERE account_id = ?", {moneyLedgerId()}),
      moneyAccountId());
}

TEST_F(AccountantJournalsTest, ClosedPeriodLeavesNoJournalBehind) {
  // The lock covers all of May, and the default adjustment is dated 2024-05-10. It is committed
  // first so the posting transaction sees it.
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO accounting_locks (scope, starts_on, ends_on, source_revision) "
        "VALUES ('book', '2024-05-01', '2024-05-31', 'lock')");
  });
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              postAccountantAdjustment(tx, adjustment(), fixture_.services);
            }),
            "Accounting period is closed for 2024-05-10");
  // The refusal must undo the whole transaction, including the journal row and not just the entry.
  EXPECT_EQ(scalar("SELECT count(*) FROM accountant_journals"), 0);
}

TEST_F(AccountantJournalsTest, ReversalSwapsTheLinesOfTheOriginal) {
  const AccountantJournal original = postAdjustment(adjustment());
  AccountantJournal reversal;
  transaction([&](TransactionContext& tx) {
    reversal = postJournalReversal(tx, "aj-1", "2024-06-01", "Rent was prepaid", fixture_.services);
  });
  // The reversal's sync id is derived from the original's, so a journal has one possible reversal
  // and a repeated call lands on the same id.
  EXPECT_EQ(reversal.syncId, "reversal:aj-1");
  EXPECT_EQ(reversal.reversesSyncId, "aj-1");
  const std::string entry = "je-accountant_journal-" + std::to_string(reversal.id) + "-reversal";
  // Accounts, amounts and line order stay as in the original; only the directions change, so the
  // two entries cancel out to zero on each account.
  EXPECT_THAT(linesOf(entry),
              ElementsAre("debit chart:general-trading:accrued_expenses 150000/150000",
                          "credit other_expense 150000/150000"));
  // The link goes from the reversal's entry to the original's entry by row id, not by journal sync
  // id.
  EXPECT_EQ(
      scalar("SELECT reverses_journal_entry_id FROM journal_entries WHERE sync_id = ?", {entry}),
      *original.journalEntryId);
  EXPECT_EQ(
      scalar("SELECT count(*) FROM journal_entries WHERE sync_id = ? AND purpose = 'reversal'",
             {entry}),
      1);

  // Again: the stored reversal; a reversal of the reversal or of nothing is refused.
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(
        postJournalReversal(tx, "aj-1", "2024-06-01", "Rent was prepaid", fixture_.services).id,
        reversal.id);
  });
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              postJournalReversal(tx, "reversal:aj-1", "2024-06-02", "Again", fixture_.services);
            }),
            "A reversal journal cannot be reversed");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              postJournalReversal(tx, "nope", "2024-06-02", "Again", fixture_.services);
            }),
            "Accountant journal nope not found");
  // The date differs from the stored reversal, 2024-06-03 against 2024-06-01. Both share the id
  // "reversal:aj-1", so this counts as a changed retry and not as a second reversal.
  EXPECT_EQ(journalCode([&](TransactionContext& tx) {
              postJournalReversal(tx, "aj-1", "2024-06-03", "Rent was prepaid", fixture_.services);
            }),
            "journal.retryChanged");
}

TEST_F(AccountantJournalsTest, RebuildRepostsFromTheStoredFact) {
  const AccountantJournal journal = postAdjustment(adjustment());
  const std::string entry = "je-accountant_journal-" + std::to_string(journal.id) + "-adjustment";
  transaction([&](TransactionContext& tx) {
    // Removes the debit line, leaving a one-sided entry that the rebuild has to repair in the same
    // transaction. The filter needs no entry id because this test has posted only one entry.
    tx.runAsync("DELETE FROM journal_lines WHERE line_index = 1");
    rebuildPostingForSource(tx, "accountant_journal", journal.id);
  });
  EXPECT_THAT(linesOf(entry),
              ElementsAre("credit chart:general-trading:accrued_expenses 150000/150000",
                          "debit other_expense 150000/150000"));
  // The rebuild keeps the entry's row id, so the id held by the journal still points at it.
  EXPECT_EQ(scalar("SELECT id FROM journal_entries WHERE sync_id = ?", {entry}),
            *journal.journalEntryId);
  EXPECT_EQ(failure([](TransactionContext& tx) { rebuildPostingForSource(tx, "unknown_kind", 1); }),
            "No posting rule for source kind unknown_kind");
}

TEST_F(AccountantJournalsTest, DraftsReserveTheEntryIdTheirJournalTakes) {
  ManualJournalDraft draft;
  transaction([&](TransactionContext& tx) {
    // An empty sync id creates a new draft. Passing the draft's own sync id, as further down,
    // updates it and keeps its reserved id.
    draft = saveManualJournalDraft(tx, "", Json{{"memo", "rent"}}, fixture_.services);
  });
  // Another journal posted meanwhile does not take the reserved id.
  const AccountantJournal other = postAdjustment(adjustment("aj-other"));
  EXPECT_NE(*other.journalEntryId, draft.id);

  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(
        saveManualJournalDraft(tx, draft.syncId, Json{{"memo", "rent 2"}}, fixture_.services).id,
        draft.id);
    // ASSERT guards the index below, and the size of 1 shows that the second save did not add a
    // draft.
    ASSERT_EQ(listManualJournalDrafts(tx).size(), 1u);
    EXPECT_EQ(listManualJournalDrafts(tx)[0].body, (Json{{"memo", "rent 2"}}));
  });
  AccountantAdjustmentInput input = adjustment("aj-2");
  // Naming the draft is what hands its reserved id to the new entry; posting also consumes the
  // draft, so the table is empty afterwards.
  input.draftSyncId = draft.syncId;
  EXPECT_EQ(*postAdjustment(input).journalEntryId, draft.id);
  EXPECT_EQ(scalar("SELECT count(*) FROM manual_journal_drafts"), 0);

  transaction([&](TransactionContext& tx) {
    const ManualJournalDraft discarded =
        saveManualJournalDraft(tx, "", Json::object(), fixture_.services);
    // Discarding reports whether a draft was there to remove: true the first time, false on the
    // repeat, with no exception.
    EXPECT_TRUE(discardManualJournalDraft(tx, discarded.syncId, fixture_.services));
    EXPECT_FALSE(discardManualJournalDraft(tx, discarded.syncId, fixture_.services));
  });
}

TEST_F(AccountantJournalsTest, NeedsTheSubmitPermission) {
  // With the blanket grant off, posting throws before anything is kept.
  fixture_.permissions.allowAll = false;
  EXPECT_THROW(postAdjustment(adjustment()), PermissionDeniedError);
  EXPECT_EQ(scalar("SELECT count(*) FROM accountant_journals"), 0);
}

}  // namespace
}  // namespace kestrova::app
