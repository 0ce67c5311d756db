// A foreign refund is paid at the rate of the day it is paid: a EUR register of a USD business
// sells a tea on one day (a manual clock behind the page and the business console, on the real
// host in a temporary folder), and on the next day the return is refused until that day's rate
// is on file, then paid at it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/console/business_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/chart/chart_migration.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "base/clock.h"
#include "testing/app_host_fixture.h"
#include "testing/ledger_audit.h"

namespace kestrova {
namespace {

constexpr int64_t kDay = 24 * 60 * 60 * 1000;
constexpr int64_t kSaleMorning = 1'772'445'600'000;  // 2026-03-02T10:00:00Z

// A page on the folder's host whose clock the test moves, and a console on it.
class DatedShopPage {
 public:
  explicit DatedShopPage(const std::filesystem::path& root) : fixture_(root) {
    page_.bridge = std::make_shared<testing::FaultInjectingBridge>(
        std::make_shared<app::InProcessBridge>(fixture_.host()), fixture_.log(), "shop");
    app::AppRuntimeOptions options;
    options.bridge = page_.bridge;
    options.sessionStorage = fixture_.session();
    options.clock = clock_;
    options.databaseHooks = app::workspaceDatabaseHooks({});
    options.databaseHooks.activeProfile = [profile = fixture_.profile] {
      return std::optional<app::WorkspaceProfile>(profile);
    };
    page_.runtime = std::make_unique<app::AppRuntime>(std::move(options));
    console_ = std::make_unique<app::BusinessConsole>(page_.database(), registry_, audit_, sync_,
                                                      page_.runtime->clock());
    console_->setDeviceProvider([this] {
      app::ConsoleDevice device;
      device.installId = "install-dated";
      device.userId = "cashier-1";
      device.userName = "Cashier";
      device.secureStorage = &page_.runtime->secureStorage();
      return device;
    });
  }

  Json call(const std::string& op, const Json& args = Json::object()) {
    return console_->handle({{"op", op}, {"args", args}});
  }
  Json ok(const std::string& op, const Json& args = Json::object()) {
    const Json answer = call(op, args);
    EXPECT_TRUE(answer.contains("ok")) << op << ": " << answer.dump();
    return answer.value("ok", Json());
  }
  std::string refusal(const std::string& op, const Json& args) {
    const Json answer = call(op, args);
    EXPECT_TRUE(answer.contains("error")) << op << ": " << answer.dump();
    return answer.value("error", Json::object()).value("code", "");
  }
  Json value(const std::string& sql) {
    return page_.database().getFirstAsync(sql)->begin().value();
  }
  ManualClock& clock() { return *clock_; }
  app::DatabaseRuntime& database() { return page_.database(); }

 private:
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kSaleMorning);
  testing::AppHostFixture fixture_;
  testing::AppPage page_;
  app::OperationRegistry registry_ = app::standardOperations();
  app::RecordingMutationAudit audit_;
  app::RecordingSyncQueue sync_;
  std::unique_ptr<app::BusinessConsole> console_;
};

TEST(PosReturnRateDayTest, AForeignRefundWaitsForTheRateOfTheDayItIsPaid) {
  setenv("KESTROVA_SECURE_STORAGE", "file", 1);
  testing::TempDir root;
  DatedShopPage shop(root.path());
  shop.ok("workspace.set-enabled-currencies", {{"codes", {"EUR", "USD"}}});
  const Json eurUsd = {{"fromCurrency", "EUR"}, {"toCurrency", "USD"}};
  Json rate = eurUsd;
  rate["rateDate"] = "2026-03-02";
  rate["rate"] = 1.1;
  shop.ok("exchange-rates.create", rate);
  const Json tea = shop.ok("products.create", {{"name", "Tea"},
                                               {"barcode", "111"},
                                               {"defaultSellingPrice", "11.00"},
                                               {"sellingUnitId", 1}});
  shop.ok(
      "products.add-opening-stock",
      {{"id", tea["id"]}, {"quantity", 5}, {"unitCost", "1.00"}, {"effectiveOn", "2026-01-01"}});
  const Json drawer = shop.ok("money-accounts.create",
                              {{"name", "Euro drawer"}, {"kind", "cash"}, {"currency", "EUR"}});
  const Json till = shop.ok("pos-registers.create",
                            {{"name", "Euro till"},
                             {"locationId", 1},
                             {"defaultCurrency", "EUR"},
                             {"cashAccounts", Json::array({{{"moneyAccountId", drawer["id"]}}})}});
  shop.ok("pos-registers.bind", {{"id", till["id"]}});
  const Json session = shop.ok(
      "pos-sessions.open", {{"registerId", till["id"]},
                            {"openingCash", Json::array({{{"moneyAccountSyncId", drawer["syncId"]},
                                                          {"currency", "EUR"},
                                                          {"amount", "20.00"}}})}});

  // The sale: 11.00 USD of tea at 1.10 is 10.00 EUR, paid in euro cash.
  Json cart = shop.ok("pos-carts.load")["cart"];
  Json content = cart["content"];
  content["lines"] = Json::array({{{"lineId", "a"},
                                   {"productSyncId", tea["syncId"]},
                                   {"unitSyncId", "seed-unit-piece"},
                                   {"quantity", 1},
                                   {"unitPriceMinor", 100000},
                                   {"discountMinor", 0}}});
  cart = shop.ok(
      "pos-carts.save",
      {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
  const Json sold = shop.ok(
      "pos-checkout.prepare",
      {{"cartId", cart["cartId"]},
       {"cartRevision", cart["revision"]},
       {"content", cart["content"]},
       {"terms",
        {{"tenders",
          Json::array({{{"moneyAccountSyncId", drawer["syncId"]}, {"tenderedMinor", 100000}}})}}}});
  shop.ok("pos-checkout.execute", {{"checkoutKey", sold["checkoutKey"]}});

  // The next morning the tea comes back: only the sale day's rate is on file.
  shop.clock().advance(kDay);
  const Json draft = shop.ok("pos-returns.draft",
                             {{"saleSyncId", shop.value("SELECT sync_id FROM pos_sales")},
                              {"sessionId", session["id"]},
                              {"selection", Json::array({{{"lineId", "a"}, {"quantity", 1}}})}});
  const Json again = {{"draftId", draft["draftId"]}, {"revision", draft["revision"]}};
  EXPECT_EQ(shop.refusal("pos-returns.prepare", again), "pos.exchange_rate_required");
  EXPECT_EQ(shop.value("SELECT COUNT(*) FROM pos_return_intents"), 0);

  // With the day's 1.20 entered, the 10.00 EUR go back worth 12.00 USD: 1.00 USD realised loss.
  rate["rateDate"] = "2026-03-03";
  rate["rate"] = 1.2;
  shop.ok("exchange-rates.create", rate);
  const Json prepared = shop.ok("pos-returns.prepare", again);
  EXPECT_EQ(prepared["intent"]["rateDate"], "2026-03-03");
  shop.ok("pos-returns.execute", {{"operationKey", prepared["operationKey"]}});
  EXPECT_EQ(shop.value("SELECT amount_minor || ':' || base_amount_minor || ':' || accounting_date "
                       "FROM payments WHERE direction = 'outflow'"),
            "100000:120000:2026-03-03");
  EXPECT_EQ(shop.value("SELECT issued_at || ':' || total_amount_base_minor FROM credit_notes"),
            "2026-03-03:110000");
  shop.database().withDatabaseTransaction([&](app::TransactionContext& tx) {
    EXPECT_THAT(testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
}

}  // namespace
}  // namespace kestrova
