// A sale interrupted at every host command (pos_crash_fixture.h): a workspace with an open session
// and a cart ready to sell is copied for each round; a child process prepares and executes the
// checkout through the business console over the real host and is killed just after its Nth host
// command, for every N until the child gets through. The lost answer is covered too: the commit
// happens but its answer never arrives. After each interruption a new page on the same files
// recovers the attempt and sells again with the same key: exactly one completed sale, one receipt
// number with none skipped or repeated, and its invoice, payments, stock and journals all there
// (or, before the retry, none of them), with a clean ledger audit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/ledger_audit.h"
#include "tests/cli/pos_crash_fixture.h"

namespace kestrova {
namespace {

using testing::FaultInjectingBridge;
using testing::PosCrashPage;

Json checkoutArgs(const Json& cart) {
  return {{"cartId", cart["cartId"]},
          {"cartRevision", cart["revision"]},
          {"content", cart["content"]},
          {"terms",
           {{"tenders", Json::array({{{"moneyAccountSyncId", testing::kPosCrashTill},
                                      {"tenderedMinor", 60000},
                                      {"changeMinor", 10000}}})}}}};
}

// After an interruption: the books hold the sale whole or not at all; then the attempt is
// recovered and sold with the same key, and exactly one whole sale remains.
// Returns the sale's reference.
std::string recoverAndSell(const std::filesystem::path& root, const Json& cart,
                           const std::string& round) {
  SCOPED_TRACE(round);
  PosCrashPage shop(root);
  EXPECT_EQ(shop.value("PRAGMA integrity_check"), "ok");
  const int64_t sales = shop.value("SELECT COUNT(*) FROM pos_sales");
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM invoices"), sales);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM payments"), sales);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_number_claims"), sales);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_checkout_completions"), sales);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM journal_entries WHERE source_kind = 'invoice'"),
            sales);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_sales WHERE source_payload IS NULL"), 0);

  const Json intent = shop.value("SELECT MAX(checkout_key) FROM pos_checkout_intents");
  std::string key;
  if (intent.is_string()) {
    key = intent;
    const Json recovered = shop.ok("pos-checkout.recover", {{"checkoutKey", key}});
    EXPECT_EQ(recovered["outcome"], sales == 1 ? "completed" : "noncommitted");
    EXPECT_EQ(recovered["record"]["status"], sales == 1 ? "completed" : "prepared");
  } else {
    key = shop.ok("pos-checkout.prepare", checkoutArgs(cart))["checkoutKey"];
  }
  // The first number of a local series. A kill between advancing the local series counter and
  // writing the reserve skips the series it had named (the next one is used), never repeats one.
  const std::string reference =
      shop.ok("pos-checkout.execute", {{"checkoutKey", key}})["reference"];
  EXPECT_TRUE(reference.starts_with("MAIN-L") && reference.ends_with("-000001")) << reference;
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_sales WHERE source_payload IS NOT NULL"), 1);
  EXPECT_EQ(shop.value("SELECT group_concat(reference) FROM pos_number_claims"), reference);
  EXPECT_EQ(shop.value("SELECT invoice_number FROM invoices"), reference);
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM payments WHERE status = 'posted'"), 1);
  EXPECT_EQ(shop.value("SELECT SUM(quantity) FROM inventory_events WHERE archived_at IS NULL"),
            8.0);
  EXPECT_EQ(shop.value("SELECT retained_minor FROM pos_sale_payments"), 50000);
  shop.database().withDatabaseTransaction([&](app::TransactionContext& tx) {
    EXPECT_THAT(testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
  return reference;
}

class PosCrashTest : public testing::PosCrashSweep {
 protected:
  void SetUp() override {
    PosCrashSweep::SetUp();
    PosCrashPage shop(shopRoot());
    cart_ = testing::savePosCrashCart(shop, testing::openPosCrashShop(shop)["tea"]);
  }

  Json cart_;
};

TEST_F(PosCrashTest, ASaleKilledAfterAnyHostCommandIsRecoveredIntoExactlyOneSale) {
  int skippedSeries = 0;
  const int rounds = sweepKills(
      [&](PosCrashPage& shop) {
        const Json prepared = shop.call("pos-checkout.prepare", checkoutArgs(cart_));
        return shop.call("pos-checkout.execute", {{"checkoutKey", prepared["ok"]["checkoutKey"]}});
      },
      [&](const std::filesystem::path& root, const std::string& round) {
        skippedSeries += recoverAndSell(root, cart_, round) != "MAIN-L01-000001";
      });
  EXPECT_GT(rounds, 10) << "prepare and execute take many host commands";
  EXPECT_LT(skippedSeries, rounds) << "a series is skipped only in the reserve's own window";
}

TEST_F(PosCrashTest, TheCommitHappenedButItsAnswerWasLost) {
  const std::filesystem::path root = copyShop("lost-answer");
  std::string key;
  {
    PosCrashPage shop(root);
    key = shop.ok("pos-checkout.prepare", checkoutArgs(cart_))["checkoutKey"];
    shop.bridge().failNext(FaultInjectingBridge::Phase::AfterHost,
                           FaultInjectingBridge::command("desktop_sqlite_exec", "COMMIT"));
    EXPECT_TRUE(shop.call("pos-checkout.execute", {{"checkoutKey", key}}).contains("error"));
    EXPECT_TRUE(shop.call("pos-checkout.lookup", {{"checkoutKey", key}}).contains("error"))
        << "the page waits for recovery";
    const Json recovered = shop.ok("pos-checkout.recover", {{"checkoutKey", key}});
    EXPECT_EQ(recovered["outcome"], "completed") << "the commit did happen";
    EXPECT_EQ(shop.ok("pos-checkout.execute", {{"checkoutKey", key}})["reference"],
              "MAIN-L01-000001");
  }
  EXPECT_EQ(recoverAndSell(root, cart_, "lost commit answer"), "MAIN-L01-000001");
}

}  // namespace
}  // namespace kestrova
