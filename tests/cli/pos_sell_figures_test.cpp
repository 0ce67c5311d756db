// The figures the sell screen shows, from the console: a cart's totals and line amounts, the
// change of the tenders typed against it (and that a ready quote is what checkout takes), and the
// closing statement of a count before the session is closed with it. Through the front-end
// service on the real host, on a workspace in a temporary data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/temp_dir.h"

namespace kestrova::cli {
namespace {

constexpr const char* kCash = "seed-money-account-cash-usd";

class PosSellFiguresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    service_ = std::make_unique<FrontEndService>(AppPaths::fromEnvironment());
    ok("workspaces.create", {{"label", "Shop"}, {"makeActive", true}});
    ok("workspaces.activate", Json::object());
    const Json tea = ok("products.create", {{"name", "Tea"},
                                            {"barcode", "111"},
                                            {"defaultSellingPrice", "2.50"},
                                            {"trackInventory", false},
                                            {"sellingUnitId", 1}});
    card_ = ok("money-accounts.create", {{"name", "Card"}, {"kind", "bank"}, {"currency", "USD"}});
    const Json till =
        ok("pos-registers.create",
           {{"name", "Till"},
            {"locationId", 1},
            {"defaultCurrency", "USD"},
            {"cashAccounts",
             Json::array({{{"moneyAccountId", 1}}, {{"moneyAccountId", card_["id"]}}})}});
    ok("pos-registers.bind", {{"id", till["id"]}});
    session_ = ok("pos-sessions.open", {{"registerId", till["id"]},
                                        {"openingCash", Json::array({{{"moneyAccountSyncId", kCash},
                                                                      {"currency", "USD"},
                                                                      {"amount", "100.00"}}})}});
    // Three teas, 0.50 off the cart: 7.00 to pay.
    Json cart = ok("pos-carts.load")["cart"];
    Json content = cart["content"];
    content["lines"] = Json::array({{{"lineId", "a"},
                                     {"productSyncId", tea["syncId"]},
                                     {"unitSyncId", "seed-unit-piece"},
                                     {"quantity", 3},
                                     {"unitPriceMinor", 25000},
                                     {"discountMinor", 0}}});
    cart = ok(
        "pos-carts.save",
        {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
    answer_ =
        ok("pos-carts.discount",
           {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"discountMinor", 5000}});
  }

  Json call(const std::string& op, const Json& args = Json::object()) {
    return service_->call(op, args);
  }
  Json ok(const std::string& op, const Json& args = Json::object()) {
    const Json answer = call(op, args);
    EXPECT_TRUE(answer.contains("ok")) << op << ": " << answer.dump();
    return answer.value("ok", Json());
  }
  std::string cardAccount() const { return card_["syncId"]; }
  const Json& cart() const { return answer_["cart"]; }

  testing::TempDir root_;
  testing::ScopedXdgHome xdg_{root_.path()};
  std::unique_ptr<FrontEndService> service_;
  Json card_;
  Json session_;
  Json answer_;
};

TEST_F(PosSellFiguresTest, ACartAnswerCarriesItsTotalsAndLineAmounts) {
  const Json& summary = answer_["summary"];
  EXPECT_EQ(summary["subtotalMinor"], 75000);
  EXPECT_EQ(summary["discountMinor"], 5000);
  EXPECT_EQ(summary["totalMinor"], 70000);
  ASSERT_EQ(summary["lines"].size(), 1u);
  EXPECT_EQ(summary["lines"][0]["name"], "Tea");
  EXPECT_EQ(summary["lines"][0]["amountMinor"], 75000);
  EXPECT_EQ(summary["lines"][0]["netMinor"], 70000);
  EXPECT_EQ(ok("pos-carts.load")["summary"], summary) << "the same figures on a fresh load";
}

TEST_F(PosSellFiguresTest, TheChangeOfTypedTendersComesOutOfTheLastCashTender) {
  struct Case {
    const char* what;
    std::vector<std::pair<bool, int64_t>> tenders;  // (cash?, tendered)
    bool ready;
    int64_t remaining;
    int64_t change;
  };
  const std::vector<Case> cases = {
      {"exact cash", {{true, 70000}}, true, 0, 0},
      {"cash with change", {{true, 100000}}, true, 0, 30000},
      {"too little cash", {{true, 50000}}, false, 20000, 0},
      {"card then cash with change", {{false, 50000}, {true, 50000}}, true, 0, 30000},
      {"a card paying more than is due", {{false, 100000}}, false, 0, 30000},
      {"cash too small to hand the change back", {{true, 20000}, {false, 80000}}, false, 0, 30000},
      {"nothing typed", {}, false, 70000, 0},
  };
  for (const Case& test : cases) {
    Json tenders = Json::array();
    for (const auto& [cash, tendered] : test.tenders)
      tenders.push_back(
          {{"moneyAccountSyncId", cash ? kCash : cardAccount()}, {"tenderedMinor", tendered}});
    const Json quote =
        ok("pos-checkout.quote", {{"content", cart()["content"]}, {"tenders", tenders}});
    EXPECT_EQ(quote["totalMinor"], 70000) << test.what;
    EXPECT_EQ(quote["ready"], test.ready) << test.what;
    EXPECT_EQ(quote["remainingMinor"], test.remaining) << test.what;
    EXPECT_EQ(quote["changeMinor"], test.change) << test.what;
    if (test.ready) {
      int64_t changeOnCash = 0;
      for (const Json& tender : quote["tenders"])
        if (tender["moneyAccountSyncId"] == kCash)
          changeOnCash = tender["changeMinor"];
      EXPECT_EQ(changeOnCash, test.change) << test.what;
    }
  }

  const Json refusals[] = {
      Json::array({{{"moneyAccountSyncId", kCash}, {"tenderedMinor", 1}},
                   {{"moneyAccountSyncId", kCash}, {"tenderedMinor", 1}}}),
      Json::array({{{"moneyAccountSyncId", "no-such-account"}, {"tenderedMinor", 1}}}),
      Json::array({{{"moneyAccountSyncId", kCash}, {"tenderedMinor", -1}}}),
      Json::array({{{"moneyAccountSyncId", kCash}, {"tenderedMinor", "1"}}}),
  };
  for (const Json& tenders : refusals)
    EXPECT_EQ(call("pos-checkout.quote",
                   {{"content", cart()["content"]}, {"tenders", tenders}})["error"]["code"],
              "pos.checkout_invalid_terms")
        << tenders.dump();
}

TEST_F(PosSellFiguresTest, AReadyQuoteIsWhatTheCheckoutTakes) {
  const Json quote = ok(
      "pos-checkout.quote",
      {{"content", cart()["content"]},
       {"tenders", Json::array({{{"moneyAccountSyncId", cardAccount()}, {"tenderedMinor", 20000}},
                                {{"moneyAccountSyncId", kCash}, {"tenderedMinor", 100000}}})}});
  ASSERT_TRUE(quote["ready"].get<bool>()) << quote.dump();
  const Json prepared = ok("pos-checkout.prepare", {{"cartId", cart()["cartId"]},
                                                    {"cartRevision", cart()["revision"]},
                                                    {"content", cart()["content"]},
                                                    {"terms", {{"tenders", quote["tenders"]}}}});
  const Json sold = ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  EXPECT_EQ(sold["reference"], "MAIN-L01-000001");
}

TEST_F(PosSellFiguresTest, ACountIsCheckedBeforeTheCloseAndWritesNothing) {
  const Json quote =
      ok("pos-checkout.quote",
         {{"content", cart()["content"]},
          {"tenders", Json::array({{{"moneyAccountSyncId", kCash}, {"tenderedMinor", 100000}}})}});
  const Json prepared = ok("pos-checkout.prepare", {{"cartId", cart()["cartId"]},
                                                    {"cartRevision", cart()["revision"]},
                                                    {"content", cart()["content"]},
                                                    {"terms", {{"tenders", quote["tenders"]}}}});
  ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  const Json counted =
      Json::array({{{"moneyAccountSyncId", kCash}, {"currency", "USD"}, {"amount", "106.50"}}});

  const Json preview =
      ok("pos-sessions.count", {{"sessionId", session_["id"]}, {"closingCash", counted}});
  EXPECT_EQ(ok("pos-sessions.get", {{"id", session_["id"]}})["status"], "open");
  const Json closed =
      ok("pos-sessions.close", {{"sessionId", session_["id"]}, {"closingCash", counted}});
  const Json& statement = closed["closure"]["closingCash"];
  ASSERT_EQ(preview.size(), statement.size());
  for (size_t index = 0; index < preview.size(); ++index)
    for (const char* member : {"money_account_sync_id", "currency", "account_kind",
                               "expected_minor", "declared_minor", "difference_minor"})
      EXPECT_EQ(preview[index][member], statement[index][member]) << member;
  for (const Json& line : preview) {
    if (line["money_account_sync_id"] != kCash)
      continue;
    EXPECT_EQ(line["expected_minor"], 1070000);  // 100.00 + 7.00
    EXPECT_EQ(line["declared_minor"], 1065000);
    EXPECT_EQ(line["difference_minor"], -5000);
  }

  // A count that is not a count is refused as the close refuses it.
  EXPECT_EQ(call("pos-sessions.count",
                 {{"sessionId", session_["id"]},
                  {"closingCash", Json::array({{{"moneyAccountSyncId", kCash},
                                                {"currency", "USD"},
                                                {"amount", "-1"}}})}})["error"]["code"],
            "pos.invalid_cash_count");
}

}  // namespace
}  // namespace kestrova::cli
