// A sale's receipt printed by the register's printer once the sale has committed, and reprinted
// at the cashier's request marked as a copy: the front-end service (the real host behind the
// in-process bridge), the project's print helper and a private CUPS scheduler whose queue prints
// to a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/private_cups_scheduler.h"
#include "testing/temp_dir.h"
#include "tests/cli/shop_console_test.h"

// fontconfig keeps the character sets of the faces it reads in a cache of its own that lives until
// the process ends (only FcFini frees it); that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace kestrova::cli {
namespace {

constexpr const char* kTill = "seed-money-account-cash-usd";

class PosPrintTest : public ShopConsoleTest {
 protected:
  void SetUp() override {
    const std::string unavailable = cups_.start();
    if (!unavailable.empty())
      GTEST_SKIP() << unavailable << ": receipts after a sale are not printed here";
    cups_.addQueue("Till", testing::PrivateCupsScheduler::rollPpd(true));
    setenv("KESTROVA_PRINT_HELPER", KESTROVA_PRINT_HELPER_BUILD_PATH, 1);
    ShopConsoleTest::SetUp();
  }
  // The service goes before the scheduler it prints to.
  void TearDown() override {
    service_.reset();
    unsetenv("KESTROVA_PRINT_HELPER");
  }

  testing::TempDir spool_;
  testing::PrivateCupsScheduler cups_{spool_.path()};
};

TEST_F(PosPrintTest, ASaleIsPrintedOnceAfterItCommitsAndReprintedAsACopy) {
  const Json product = ok(
      "products.create",
      {{"name", "Tea"}, {"barcode", "111"}, {"defaultSellingPrice", "2.50"}, {"sellingUnitId", 1}});
  ok("products.add-opening-stock", {{"id", product["id"]},
                                    {"quantity", 20},
                                    {"unitCost", "1.00"},
                                    {"effectiveOn", "2026-01-01"}});
  const Json till =
      ok("pos-registers.create", {{"name", "Front till"},
                                  {"locationId", 1},
                                  {"defaultCurrency", "USD"},
                                  {"cashAccounts", Json::parse(R"([{"moneyAccountId":1}])")}});
  ok("pos-registers.bind", {{"id", till["id"]}});
  ok("pos-sessions.open",
     {{"registerId", till["id"]},
      {"openingCash",
       Json::array({{{"moneyAccountSyncId", kTill}, {"currency", "USD"}, {"amount", "100.00"}}})}});
  const std::string registerSyncId = ok("pos-registers.get", {{"id", till["id"]}})["syncId"];
  ok("printers.configure", {{"register", registerSyncId},
                            {"configuration",
                             {{"schemaVersion", 1},
                              {"adapter", "os-queue"},
                              {"printerId", "Till"},
                              {"revision", "r1"},
                              {"autoPrint", true},
                              {"paper",
                               {{"widthMm", 80},
                                {"dpi", 203},
                                {"printableWidthMm", 72},
                                {"leftMm", 4},
                                {"topMm", 3},
                                {"bottomMm", 5}}}}}});

  Json cart = ok("pos-carts.load")["cart"];
  const Json found = ok("products.by-barcode", {{"barcode", "111"}});
  Json content = cart["content"];
  content["lines"] = Json::array({{{"lineId", "a"},
                                   {"productSyncId", found["syncId"]},
                                   {"unitSyncId", "seed-unit-piece"},
                                   {"quantity", 2},
                                   {"unitPriceMinor", found["defaultSellingPriceMinor"]},
                                   {"discountMinor", 0}}});
  cart = ok(
      "pos-carts.save",
      {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
  const Json prepared =
      ok("pos-checkout.prepare", {{"cartId", cart["cartId"]},
                                  {"cartRevision", cart["revision"]},
                                  {"content", cart["content"]},
                                  {"terms",
                                   {{"tenders", Json::array({{{"moneyAccountSyncId", kTill},
                                                              {"tenderedMinor", 100000},
                                                              {"changeMinor", 50000}}})}}}});
  const Json sold = ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  EXPECT_EQ(sold["reference"], "MAIN-L01-000001");
  ASSERT_TRUE(sold.contains("printing")) << sold.dump();
  ASSERT_EQ(sold["printing"]["attempts"].size(), 1u) << sold.dump();
  EXPECT_EQ(sold["printing"]["attempts"][0]["purpose"], "original");
  EXPECT_EQ(sold["printing"]["attempts"][0]["status"], "accepted");

  // The same key again answers the sale and prints nothing more.
  const Json again = ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  EXPECT_EQ(again["saleId"], sold["saleId"]);
  EXPECT_FALSE(again.contains("printing"));

  // The cashier's print of the same receipt is a reprint, a marked copy.
  const Json reprint = ok("pos-checkout.print-receipt", {{"checkoutKey", prepared["checkoutKey"]}});
  EXPECT_EQ(reprint["purpose"], "reprint");
  EXPECT_EQ(reprint["status"], "accepted");
  EXPECT_EQ(reprint["reference"], "MAIN-L01-000001");

  // A return of one tea prints its refund receipt once it has committed.
  const Json sale = ok("pos-returns.sale", {{"reference", "MAIN-L01-000001"}});
  EXPECT_EQ(sale["sale"]["totalMinor"], 50000);
  const Json draft =
      ok("pos-returns.draft", {{"saleSyncId", sale["sale"]["saleSyncId"]},
                               {"sessionId", sale["sale"]["sessionId"]},
                               {"selection", Json::array({{{"lineId", "a"}, {"quantity", 1}}})}});
  const Json returnKey =
      ok("pos-returns.prepare",
         {{"draftId", draft["draftId"]}, {"revision", draft["revision"]}})["operationKey"];
  const Json returned = ok("pos-returns.execute", {{"operationKey", returnKey}});
  EXPECT_EQ(returned["reference"], "MAIN-L01-RET-000001");
  ASSERT_TRUE(returned.contains("printing")) << returned.dump();
  ASSERT_EQ(returned["printing"]["attempts"].size(), 1u) << returned.dump();
  EXPECT_EQ(returned["printing"]["attempts"][0]["status"], "accepted");
  EXPECT_FALSE(ok("pos-returns.execute", {{"operationKey", returnKey}}).contains("printing"))
      << "the same key prints nothing more";
  // The cashier's print of the return receipt is a reprint, a marked copy.
  const Json returnCopy = ok("pos-returns.print-receipt", {{"operationKey", returnKey}});
  EXPECT_EQ(returnCopy["purpose"], "reprint");
  EXPECT_EQ(returnCopy["status"], "accepted");
  EXPECT_EQ(returnCopy["reference"], "MAIN-L01-RET-000001");

  const Json attempts = ok("prints.list", {{"register", registerSyncId}});
  EXPECT_EQ(attempts.size(), 4u);
  const auto jobs = cups_.finishedJobs("Till");
  ASSERT_EQ(jobs.size(), 4u);
  for (const auto& job : jobs)
    EXPECT_EQ(job.state, 9) << job.title;  // completed
  const auto pages = cups_.printedPages("Till");
  ASSERT_FALSE(pages.empty());
  EXPECT_NEAR(pages.back().first, 226.77, 1.0);  // 80 mm
}

}  // namespace
}  // namespace kestrova::cli
