// A return interrupted at every host command (pos_crash_fixture.h): a workspace with a completed
// sale of two teas and a saved return draft of one is copied for each round; a child process
// prepares and executes the return through the business console over the real host and is killed
// just after its Nth host command, for every N until the child gets through. The lost answer is
// covered too: the commit happens but its answer never arrives. After each interruption a new page
// on the same files holds the return whole or not at all; an uncompleted intent is cancelled after
// the recovery and the return prepared again from the draft's new revision: exactly one return, one
// return number with none burnt or reused, and its credit note, refund, stock and journals all
// there, with a clean ledger audit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/ledger_audit.h"
#include "tests/cli/pos_crash_fixture.h"

namespace kestrova {
namespace {

using testing::FaultInjectingBridge;
using testing::PosCrashPage;

// The shop after a sale of two teas paid in cash, with a return draft of one tea:
// {draftId, revision, saleSyncId, sessionId}.
Json prepareReturnShop(const std::filesystem::path& root) {
  PosCrashPage shop(root);
  const Json opened = testing::openPosCrashShop(shop);
  const Json& session = opened["session"];
  const Json cart = testing::savePosCrashCart(shop, opened["tea"]);
  const Json prepared =
      shop.ok("pos-checkout.prepare",
              {{"cartId", cart["cartId"]},
               {"cartRevision", cart["revision"]},
               {"content", cart["content"]},
               {"terms",
                {{"tenders", Json::array({{{"moneyAccountSyncId", testing::kPosCrashTill},
                                           {"tenderedMinor", 50000}}})}}}});
  shop.ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  const std::string saleSyncId = shop.value("SELECT sync_id FROM pos_sales");
  const Json draft = shop.ok("pos-returns.draft",
                             {{"saleSyncId", saleSyncId},
                              {"sessionId", session["id"]},
                              {"selection", Json::array({{{"lineId", "a"}, {"quantity", 1}}})}});
  return {{"draftId", draft["draftId"]},
          {"revision", draft["revision"]},
          {"saleSyncId", saleSyncId},
          {"sessionId", session["id"]}};
}

// After an interruption: the books hold the return whole or not at all; an uncompleted intent is
// cancelled after the recovery and the return made again from the draft's next revision, so that
// exactly one whole return remains. Returns its reference.
std::string recoverAndReturn(const std::filesystem::path& root, const Json& draft,
                             const std::string& round) {
  SCOPED_TRACE(round);
  PosCrashPage shop(root);
  EXPECT_EQ(shop.value("PRAGMA integrity_check"), "ok");
  const int64_t returns = shop.value("SELECT COUNT(*) FROM pos_returns");
  EXPECT_LE(returns, 1);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM credit_notes"), returns);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_return_payments"), returns);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM payments"), 1 + returns);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_number_claims"), 1 + returns);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_return_completions"), returns);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_return_receipts"), returns);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM journal_entries WHERE source_kind = 'credit_note'"),
            returns);
  EXPECT_EQ(shop.value("SELECT SUM(quantity) FROM inventory_events WHERE archived_at IS NULL"),
            8.0 + static_cast<double>(returns));
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_returns WHERE source_payload IS NULL"), 0);

  const Json intent = shop.value("SELECT MAX(operation_key) FROM pos_return_intents");
  std::string key;
  if (intent.is_string()) {
    const Json cancelled = shop.ok("pos-returns.cancel", {{"operationKey", intent}});
    EXPECT_EQ(cancelled["status"], returns == 1 ? "completed" : "cancelled");
    if (returns == 1) {
      key = intent;
    } else {
      EXPECT_EQ(shop.call("pos-returns.execute", {{"operationKey", intent}})["error"]["code"],
                "pos.checkout_revision_required")
          << "a cancelled intent cannot be executed";
      key = shop.ok("pos-returns.prepare",
                    {{"draftId", draft["draftId"]},
                     {"revision", draft["revision"].get<int64_t>() + 1}})["operationKey"];
    }
  } else {
    key = shop.ok("pos-returns.prepare",
                  {{"draftId", draft["draftId"]}, {"revision", draft["revision"]}})["operationKey"];
  }
  const std::string reference =
      shop.ok("pos-returns.execute", {{"operationKey", key}})["reference"];
  EXPECT_TRUE(reference.starts_with("MAIN-L") && reference.ends_with("-RET-000001")) << reference;
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_returns WHERE source_payload IS NOT NULL"), 1);
  EXPECT_EQ(
      shop.value("SELECT COUNT(*) FROM pos_number_claims WHERE reference = '" + reference + "'"),
      1);
  EXPECT_EQ(shop.value("SELECT credit_note_number FROM credit_notes"), reference);
  EXPECT_EQ(shop.value("SELECT SUM(refunded_minor) FROM pos_return_payments"), 25000);
  EXPECT_EQ(shop.value("SELECT SUM(quantity) FROM inventory_events WHERE archived_at IS NULL"),
            9.0);
  shop.database().withDatabaseTransaction([&](app::TransactionContext& tx) {
    EXPECT_THAT(testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
  return reference;
}

class PosReturnCrashTest : public testing::PosCrashSweep {
 protected:
  void SetUp() override {
    PosCrashSweep::SetUp();
    draft_ = prepareReturnShop(shopRoot());
  }

  Json draft_;
};

TEST_F(PosReturnCrashTest, AReturnKilledAfterAnyHostCommandEndsAsExactlyOneReturn) {
  const int rounds = sweepKills(
      [&](PosCrashPage& shop) {
        const Json prepared = shop.call("pos-returns.prepare", {{"draftId", draft_["draftId"]},
                                                                {"revision", draft_["revision"]}});
        return shop.call("pos-returns.execute", {{"operationKey", prepared["ok"]["operationKey"]}});
      },
      [&](const std::filesystem::path& root, const std::string& round) {
        recoverAndReturn(root, draft_, round);
      });
  EXPECT_GT(rounds, 5) << "prepare and execute take many host commands";
}

TEST_F(PosReturnCrashTest, TheCommitHappenedButItsAnswerWasLost) {
  const std::filesystem::path root = copyShop("lost-answer");
  {
    PosCrashPage shop(root);
    const std::string key =
        shop.ok("pos-returns.prepare",
                {{"draftId", draft_["draftId"]}, {"revision", draft_["revision"]}})["operationKey"];
    shop.bridge().failNext(FaultInjectingBridge::Phase::AfterHost,
                           FaultInjectingBridge::command("desktop_sqlite_exec", "COMMIT"));
    EXPECT_TRUE(shop.call("pos-returns.execute", {{"operationKey", key}}).contains("error"));
  }
  EXPECT_EQ(recoverAndReturn(root, draft_, "lost commit answer"), "MAIN-L01-RET-000001");
}

}  // namespace
}  // namespace kestrova
