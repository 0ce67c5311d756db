/*
 * Checks the date rules behind closed accounting periods and the guard that refuses writes falling
 * into them. The first test calls the date functions directly; the others insert lock or
 * sync-intent rows, commit them, and then ask the guard about a write. A write carries a scope,
 * one or more dates and a source revision, and refusals are compared by message.
 */
#include "app/domain/ledger/closed_period_guard.h"

#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/ledger_errors.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app {
namespace {

using testing::LedgerTest;

TEST(AccountingDatesTest, BusinessDatesAndClosingPeriods) {
  // Covers an impossible day, 29 February outside a leap year, month 13, a missing leading zero,
  // an empty string and trailing text.
  for (const char* bad :
       {"2024-02-30", "2023-02-29", "2024-13-01", "2024-1-01", "", "2024-01-01x"}) {
    try {
      assertBusinessDate(bad);
      // Without this line a date that is wrongly accepted would pass unnoticed, since the check
      // sits in the catch block.
      ADD_FAILURE() << bad << " was accepted";
    } catch (const PostingError& error) {
      EXPECT_STREQ(error.what(), "Invalid business date") << bad;
    }
  }
  EXPECT_NO_THROW(assertBusinessDate("2024-02-29"));
  EXPECT_EQ(nextBusinessDate("2024-02-28"), "2024-02-29");
  EXPECT_EQ(nextBusinessDate("2023-02-28"), "2023-03-01");
  EXPECT_EQ(nextBusinessDate("2023-12-31"), "2024-01-01");

  // Returns the refusal text, or an empty string when the period is accepted.
  const auto message = [](const ClosingPeriod& period) -> std::string {
    try {
      assertClosingPeriod(period);
    } catch (const PostingError& error) {
      return error.what();
    }
    return "";
  };
  // The third value is the predecessor's last day, so the start must be the day after it:
  // 2023-12-31 gives 2024-01-01. Starting on 2024-01-02 leaves a gap, and a predecessor ending on
  // 2024-01-01 overlaps.
  EXPECT_EQ(message({"2024-01-01", "2024-03-31", "2023-12-31"}), "");
  EXPECT_EQ(message({"2024-01-01", "2024-01-01", std::nullopt}), "");
  EXPECT_EQ(message({"2024-03-31", "2024-01-01", std::nullopt}),
            "Closing period ends before it starts");
  EXPECT_EQ(message({"2024-01-02", "2024-03-31", "2023-12-31"}),
            "Closing period must follow its predecessor without a gap or overlap");
  EXPECT_EQ(message({"2024-01-01", "2024-03-31", "2024-01-01"}),
            "Closing period must follow its predecessor without a gap or overlap");
}

class ClosedPeriodGuardTest : public LedgerTest {
 protected:
  // An empty result means the write was allowed.
  std::string check(const AccountingWrite& write) {
    return failure([&](TransactionContext& tx) { assertAccountingWriteAllowed(tx, write); });
  }
};

TEST_F(ClosedPeriodGuardTest, ScopesLocksAndOrder) {
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO accounting_locks (scope, starts_on, ends_on, source_revision) VALUES "
        "('inventory', '2024-01-01', '2024-06-30', 'r1'), "
        "('book', '2024-01-01', '2024-03-31', 'r2'), ('book', '2024-01-01', '2024-02-29', 'r3')");
  });
  // 15 April lies after the last book lock, which ends on 31 March, but inside the inventory lock
  // that runs to 30 June.
  EXPECT_EQ(check({"book", {"2024-04-15"}, "x:1:document"}), "");
  EXPECT_EQ(check({"inventory", {"2024-04-15"}, "x:1:document"}),
            "Accounting period is closed for 2024-04-15");
  // One closed date is enough to refuse the write: July is open, and the message names the
  // February date.
  EXPECT_EQ(check({"book", {"2024-07-01", "2024-02-01"}, "x:1:document"}),
            "Accounting period is closed for 2024-02-01");
  // Book locks come first, then the latest end.
  transaction([](TransactionContext& tx) {
    try {
      assertAccountingWriteAllowed(tx, {"inventory", {"2024-02-01"}, "x:1:document"});
      ADD_FAILURE() << "not refused";
    } catch (const ClosedAccountingPeriodError& error) {
      EXPECT_EQ(error.lockScope(), "book");
    }
  });
  // The source revision identifies the write in this message, which is also why a blank one is
  // refused below.
  EXPECT_EQ(check({"book", {"2024-02-30"}, "x:1:document"}),
            "Invalid accounting date for x:1:document: 2024-02-30");
  EXPECT_EQ(check({"book", {"2024-05-01"}, "  "}), "Accounting source revision is required");
}

TEST_F(ClosedPeriodGuardTest, PendingInventoryMethodBlocksEveryPosting) {
  transaction([](TransactionContext& tx) {
    // The queued intent concerns the inventory policy, yet it holds back a write in the book scope
    // too, until its status becomes accepted.
    tx.runAsync(
        "INSERT INTO framework_sync_intents (scope, intent_id, resource, record_id, intent, "
        "status) VALUES ('business', 'intent-1', 'inventory-policy-revisions', 'policy-2', '{}', "
        "'queued')");
  });
  EXPECT_EQ(check({"book", {"2024-05-01"}, "x:1:document"}),
            "Wait for the inventory method to sync before posting");
  transaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE framework_sync_intents SET status = 'accepted'");
  });
  EXPECT_EQ(check({"book", {"2024-05-01"}, "x:1:document"}), "");
}

}  // namespace
}  // namespace kestrova::app
