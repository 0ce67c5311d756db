// The ledger audit against the engine: every posting scenario leaves a sound ledger, and with the
// engine's test seam shifting one line by one unit every scenario fails the audit.
#include "testing/ledger_audit.h"

#include "app/domain/ledger/accountant_journals.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/ledger/posting_environment.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using testing::LedgerTest;

class LedgerAuditTest : public LedgerTest {
 protected:
  struct Scenario {
    std::string name;
    // Posts something in the environment given; returns the sync id of the entry it wrote.
    std::function<std::string(TransactionContext& tx, const PostingEnvironment& environment)> post;
    // What the scenario builds on, posted before it by a sound engine.
    std::function<void(TransactionContext& tx)> prepare = [](TransactionContext&) {};
  };

  std::vector<Scenario> scenarios() {
    const auto entry = [](int64_t id, const char* event) {
      return "je-accountant_journal-" + std::to_string(id) + "-" + event;
    };
    return {
        {"two lines",
         [&, entry](TransactionContext& tx, const PostingEnvironment& environment) {
           const int64_t id = newJournalSource(tx);
           replacePosting(tx, source(id),
                          {line("cash_on_hand", "debit", 100), line("other_income", "credit", 100)},
                          environment);
           return entry(id, "adjustment");
         }},
        {"foreign currency",
         [&, entry](TransactionContext& tx, const PostingEnvironment& environment) {
           const int64_t id = newJournalSource(tx);
           PostingLine receivable = line("accounts_receivable", "debit", 1000, "EUR");
           receivable.baseCurrency = "USD";
           receivable.exactUnits->base = 1100;
           receivable.exchangeRate = 1.1;
           replacePosting(tx, source(id), {receivable, line("sales_revenue", "credit", 1100)},
                          environment);
           return entry(id, "adjustment");
         }},
        {"money ledger",
         [&, entry](TransactionContext& tx, const PostingEnvironment& environment) {
           const int64_t id = newJournalSource(tx);
           PostingLine cash = line("cash_on_hand", "credit", 500);
           cash.moneyAccountId = moneyAccountId(tx);
           replacePosting(
               tx, source(id),
               {line("other_expense", "debit", 200), line("other_expense", "debit", 300), cash},
               environment);
           return entry(id, "adjustment");
         }},
        {"re-post",
         [&, entry](TransactionContext& tx, const PostingEnvironment& environment) {
           replacePosting(tx, source(lastSource_),
                          {line("cash_on_hand", "debit", 700), line("other_income", "credit", 700)},
                          environment);
           return entry(lastSource_, "adjustment");
         },
         [&](TransactionContext& tx) {
           lastSource_ = newJournalSource(tx);
           replacePosting(
               tx, source(lastSource_),
               {line("cash_on_hand", "debit", 100), line("other_income", "credit", 100)});
         }},
        {"accountant adjustment",
         [&, entry](TransactionContext& tx, const PostingEnvironment& environment) {
           return entry(postAccountantAdjustment(tx, adjustment(), in(environment)).id,
                        "adjustment");
         }},
        {"reversal",
         [&, entry](TransactionContext& tx, const PostingEnvironment& environment) {
           const AccountantJournal reversal =
               postJournalReversal(tx, lastJournal_, "2024-05-02", "Undo", in(environment));
           return entry(reversal.id, "reversal");
         },
         [&](TransactionContext& tx) {
           const AccountantAdjustmentInput input = adjustment();
           lastJournal_ = input.syncId;
           postAccountantAdjustment(tx, input, fixture_.services);
         }},
    };
  }

  // The fixture's services, posting in the environment given.
  DomainServices in(const PostingEnvironment& environment) {
    DomainServices services = fixture_.services;
    services.posting = &environment;
    return services;
  }

  AccountantAdjustmentInput adjustment() {
    AccountantAdjustmentInput input;
    // The counter makes every call a new journal: aj-1, then aj-2. With a repeated id the stored
    // row would be returned and nothing would be posted, leaving the shifted run without a line to
    // shift.
    input.syncId = "aj-" + std::to_string(++journals_);
    input.effectiveOn = "2024-05-01";
    input.reason = "Audit";
    input.evidenceRef = "Ref";
    input.currency = "USD";
    input.lines = {{"acct-other_expense", "debit", 10000}, {"acct-other_income", "credit", 10000}};
    return input;
  }

  int64_t moneyAccountId(TransactionContext& tx) {
    return tx.getFirstAsync("SELECT id FROM money_accounts WHERE sync_id = 'ma-till'")
        ->at("id")
        .get<int64_t>();
  }

  int journals_ = 0;
  int64_t lastSource_ = 0;
  std::string lastJournal_;
};

TEST_F(LedgerAuditTest, EveryScenarioIsSound) {
  for (const Scenario& scenario : scenarios()) {
    transaction([&](TransactionContext& tx) {
      scenario.prepare(tx);
      scenario.post(tx, standardPostingEnvironment());
    });
    EXPECT_THAT(auditFaults(), IsEmpty()) << scenario.name;
  }
}

TEST_F(LedgerAuditTest, AnEngineShiftingOneLineByOneUnitFailsEveryScenario) {
  auditAfterTest_ = false;  // the faults are the point here
  const PostingEnvironment shiftOneUnit{nullptr, [](std::vector<WrittenLine>& lines) {
                                          lines.front().amountUnits += 1;
                                          lines.front().baseUnits += 1;
                                        }};
  for (const Scenario& scenario : scenarios()) {
    std::string entry;
    transaction([&](TransactionContext& tx) {
      scenario.prepare(tx);
      entry = scenario.post(tx, shiftOneUnit);
    });
    EXPECT_THAT(auditFaults(), Contains("unbalanced in base units: " + entry)) << scenario.name;
  }
}

TEST_F(LedgerAuditTest, FindsStructuralFaultsWrittenBehindTheEnginesBack) {
  auditAfterTest_ = false;
  int64_t id = 0;
  transaction([&](TransactionContext& tx) {
    id = newJournalSource(tx);
    // A balanced entry, 100 and 100 against 200, so the faults found later come from the direct
    // SQL edits and not from the amounts.
    replacePosting(tx, source(id),
                   {line("cash_on_hand", "debit", 100), line("other_expense", "debit", 100),
                    line("other_income", "credit", 200)});
    // The indexes become 0, 1 and 5. This one edit causes two faults: a gap in the sequence, and a
    // line whose sync id no longer fits its index.
    tx.runAsync("UPDATE journal_lines SET line_index = 5 WHERE line_index = 2");
    // The entry has no lines, and no invoice 77 was created, so it should be reported once for
    // each.
    tx.runAsync(
        "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
        "effective_at, description) VALUES ('je-invoice-77-document', 'invoice', 77, "
        "'document', '2024-05-01', 'orphan')");
  });
  // Read after the transaction has ended, so the audit sees the committed edits.
  const std::vector<std::string> faults = auditFaults();
  const std::string entry = "je-accountant_journal-" + std::to_string(id) + "-adjustment";
  EXPECT_THAT(faults, Contains("line_index not contiguous from 0: " + entry));
  EXPECT_THAT(faults, Contains("line sync id does not match its line_index: " + entry));
  EXPECT_THAT(faults, Contains("entry without lines: je-invoice-77-document"));
  EXPECT_THAT(faults, Contains("source row missing: je-invoice-77-document"));
}

}  // namespace
}  // namespace kestrova::app
