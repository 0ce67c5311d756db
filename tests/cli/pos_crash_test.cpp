// A sale interrupted at every host command: a workspace with an open session and a cart ready to
// sell is copied for each round; a child process prepares and executes the checkout through the
// business console over the real host and is killed just after its Nth host command, for every N
// until the child gets through. The lost answer is covered too: the commit happens but its answer
// never arrives. After each interruption a new page on the same files recovers the attempt and
// sells again with the same key: exactly one completed sale, one receipt number with none
// skipped or repeated, and its invoice, payments, stock and journals all there (or, before the
// retry, none of them), with a clean ledger audit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/console/business_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/chart/chart_migration.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "testing/app_host_fixture.h"
#include "testing/ledger_audit.h"

namespace kestrova {
namespace {

using testing::FaultInjectingBridge;

constexpr const char* kTill = "seed-money-account-cash-usd";

// A page on the folder's host with the workspace schema, and a console on it as install-crash.
class ShopPage {
 public:
  explicit ShopPage(const std::filesystem::path& root) : fixture_(root) {
    page_.bridge = std::make_shared<FaultInjectingBridge>(
        std::make_shared<app::InProcessBridge>(fixture_.host()), fixture_.log(), "shop");
    app::AppRuntimeOptions options;
    options.bridge = page_.bridge;
    options.sessionStorage = fixture_.session();
    options.databaseHooks = app::workspaceDatabaseHooks({});
    options.databaseHooks.activeProfile = [profile = fixture_.profile] {
      return std::optional<app::WorkspaceProfile>(profile);
    };
    page_.runtime = std::make_unique<app::AppRuntime>(std::move(options));
    console_ = std::make_unique<app::BusinessConsole>(page_.database(), registry_, audit_, sync_,
                                                      page_.runtime->clock());
    console_->setDeviceProvider([this] {
      app::ConsoleDevice device;
      device.installId = "install-crash";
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
  Json value(const std::string& sql) {
    return page_.database().getFirstAsync(sql)->begin().value();
  }
  FaultInjectingBridge& bridge() { return *page_.bridge; }
  app::DatabaseRuntime& database() { return page_.database(); }

 private:
  testing::AppHostFixture fixture_;
  testing::AppPage page_;
  app::OperationRegistry registry_ = app::standardOperations();
  app::RecordingMutationAudit audit_;
  app::RecordingSyncQueue sync_;
  std::unique_ptr<app::BusinessConsole> console_;
};

// The shop with an open session and a saved cart of two teas: {cartId, revision, content}.
Json prepareShop(const std::filesystem::path& root) {
  ShopPage shop(root);
  const Json tea = shop.ok(
      "products.create",
      {{"name", "Tea"}, {"barcode", "111"}, {"defaultSellingPrice", "2.50"}, {"sellingUnitId", 1}});
  shop.ok(
      "products.add-opening-stock",
      {{"id", tea["id"]}, {"quantity", 10}, {"unitCost", "1.00"}, {"effectiveOn", "2026-01-01"}});
  shop.ok("pos-registers.create", {{"name", "Till"},
                                   {"locationId", 1},
                                   {"defaultCurrency", "USD"},
                                   {"cashAccounts", Json::array({{{"moneyAccountId", 1}}})}});
  shop.ok("pos-registers.bind", {{"id", 1}});
  shop.ok(
      "pos-sessions.open",
      {{"registerId", 1},
       {"openingCash",
        Json::array({{{"moneyAccountSyncId", kTill}, {"currency", "USD"}, {"amount", "50"}}})}});
  const Json cart = shop.ok("pos-carts.load")["cart"];
  Json content = cart["content"];
  content["lines"] = Json::array({{{"lineId", "a"},
                                   {"productSyncId", tea["syncId"]},
                                   {"unitSyncId", "seed-unit-piece"},
                                   {"quantity", 2},
                                   {"unitPriceMinor", 25000},
                                   {"discountMinor", 0}}});
  return shop.ok(
      "pos-carts.save",
      {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
}

Json checkoutArgs(const Json& cart) {
  return {{"cartId", cart["cartId"]},
          {"cartRevision", cart["revision"]},
          {"content", cart["content"]},
          {"terms",
           {{"tenders", Json::array({{{"moneyAccountSyncId", kTill},
                                      {"tenderedMinor", 60000},
                                      {"changeMinor", 10000}}})}}}};
}

// In the child: prepare and execute, killed just after host command killAt. Exit 0 when the sale
// got through before that.
[[noreturn]] void sellUntilKilled(const std::filesystem::path& root, const Json& cart, int killAt) {
  try {
    ShopPage shop(root);
    int calls = 0;
    shop.bridge().setHook([&](FaultInjectingBridge::Phase phase, const std::string&, const Json&) {
      if (phase == FaultInjectingBridge::Phase::AfterHost && ++calls >= killAt)
        ::kill(::getpid(), SIGKILL);
    });
    const Json prepared = shop.call("pos-checkout.prepare", checkoutArgs(cart));
    const Json sold =
        shop.call("pos-checkout.execute", {{"checkoutKey", prepared["ok"]["checkoutKey"]}});
    ::_exit(sold.contains("ok") ? 0 : 4);
  } catch (...) {
    ::_exit(3);
  }
}

// After an interruption: the books hold the sale whole or not at all; then the attempt is
// recovered and sold with the same key, and exactly one whole sale remains.
// Returns the sale's reference.
std::string recoverAndSell(const std::filesystem::path& root, const Json& cart,
                           const std::string& round) {
  SCOPED_TRACE(round);
  ShopPage shop(root);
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

class PosCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    cart_ = prepareShop(shop_.path());
  }
  // A fresh copy of the prepared shop.
  std::filesystem::path copyShop(const std::string& name) {
    const std::filesystem::path copy = rounds_.path() / name;
    std::filesystem::copy(shop_.path(), copy, std::filesystem::copy_options::recursive);
    return copy;
  }

  testing::TempDir shop_;
  testing::TempDir rounds_;
  Json cart_;
};

TEST_F(PosCrashTest, ASaleKilledAfterAnyHostCommandIsRecoveredIntoExactlyOneSale) {
  int rounds = 0;
  int skippedSeries = 0;
  for (int killAt = 1;; ++killAt) {
    const std::filesystem::path root = copyShop("kill-" + std::to_string(killAt));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      sellUntilKilled(root, cart_, killAt);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the uninterrupted sale failed";
      break;
    }
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    const std::string reference =
        recoverAndSell(root, cart_, "killed after host command " + std::to_string(killAt));
    skippedSeries += reference != "MAIN-L01-000001";
    ++rounds;
    std::filesystem::remove_all(root);
  }
  EXPECT_GT(rounds, 10) << "prepare and execute take many host commands";
  EXPECT_LT(skippedSeries, rounds) << "a series is skipped only in the reserve's own window";
}

TEST_F(PosCrashTest, TheCommitHappenedButItsAnswerWasLost) {
  const std::filesystem::path root = copyShop("lost-answer");
  std::string key;
  {
    ShopPage shop(root);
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
