// A return interrupted at every host command: a workspace with a completed sale of two teas and a
// saved return draft of one is copied for each round; a child process prepares and executes the
// return through the business console over the real host and is killed just after its Nth host
// command, for every N until the child gets through. The lost answer is covered too: the commit
// happens but its answer never arrives. After each interruption a new page on the same files
// holds the return whole or not at all; an uncompleted intent is cancelled after the recovery and
// the return prepared again from the draft's new revision: exactly one return, one return number
// with none burnt or reused, and its credit note, refund, stock and journals all there, with a
// clean ledger audit.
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
class ReturnShopPage {
 public:
  explicit ReturnShopPage(const std::filesystem::path& root) : fixture_(root) {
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

// The shop after a sale of two teas paid in cash, with a return draft of one tea:
// {draftId, revision, saleSyncId, sessionId}.
Json prepareReturnShop(const std::filesystem::path& root) {
  ReturnShopPage shop(root);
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
  const Json session = shop.ok(
      "pos-sessions.open",
      {{"registerId", 1},
       {"openingCash",
        Json::array({{{"moneyAccountSyncId", kTill}, {"currency", "USD"}, {"amount", "50"}}})}});
  Json cart = shop.ok("pos-carts.load")["cart"];
  Json content = cart["content"];
  content["lines"] = Json::array({{{"lineId", "a"},
                                   {"productSyncId", tea["syncId"]},
                                   {"unitSyncId", "seed-unit-piece"},
                                   {"quantity", 2},
                                   {"unitPriceMinor", 25000},
                                   {"discountMinor", 0}}});
  cart = shop.ok(
      "pos-carts.save",
      {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
  const Json prepared = shop.ok(
      "pos-checkout.prepare",
      {{"cartId", cart["cartId"]},
       {"cartRevision", cart["revision"]},
       {"content", cart["content"]},
       {"terms",
        {{"tenders", Json::array({{{"moneyAccountSyncId", kTill}, {"tenderedMinor", 50000}}})}}}});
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

// In the child: prepare and execute the return, killed just after host command killAt. Exit 0
// when the return got through before that.
[[noreturn]] void returnUntilKilled(const std::filesystem::path& root, const Json& draft,
                                    int killAt) {
  try {
    ReturnShopPage shop(root);
    int calls = 0;
    shop.bridge().setHook([&](FaultInjectingBridge::Phase phase, const std::string&, const Json&) {
      if (phase == FaultInjectingBridge::Phase::AfterHost && ++calls >= killAt)
        ::kill(::getpid(), SIGKILL);
    });
    const Json prepared = shop.call(
        "pos-returns.prepare", {{"draftId", draft["draftId"]}, {"revision", draft["revision"]}});
    const Json done =
        shop.call("pos-returns.execute", {{"operationKey", prepared["ok"]["operationKey"]}});
    ::_exit(done.contains("ok") ? 0 : 4);
  } catch (...) {
    ::_exit(3);
  }
}

// After an interruption: the books hold the return whole or not at all; an uncompleted intent is
// cancelled after the recovery and the return made again from the draft's next revision, so that
// exactly one whole return remains. Returns its reference.
std::string recoverAndReturn(const std::filesystem::path& root, const Json& draft,
                             const std::string& round) {
  SCOPED_TRACE(round);
  ReturnShopPage shop(root);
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

class PosReturnCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    draft_ = prepareReturnShop(shop_.path());
  }
  std::filesystem::path copyShop(const std::string& name) {
    const std::filesystem::path copy = rounds_.path() / name;
    std::filesystem::copy(shop_.path(), copy, std::filesystem::copy_options::recursive);
    return copy;
  }

  testing::TempDir shop_;
  testing::TempDir rounds_;
  Json draft_;
};

TEST_F(PosReturnCrashTest, AReturnKilledAfterAnyHostCommandEndsAsExactlyOneReturn) {
  int rounds = 0;
  for (int killAt = 1;; ++killAt) {
    const std::filesystem::path root = copyShop("kill-" + std::to_string(killAt));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      returnUntilKilled(root, draft_, killAt);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the uninterrupted return failed";
      break;
    }
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    recoverAndReturn(root, draft_, "killed after host command " + std::to_string(killAt));
    ++rounds;
    std::filesystem::remove_all(root);
  }
  EXPECT_GT(rounds, 5) << "prepare and execute take many host commands";
}

TEST_F(PosReturnCrashTest, TheCommitHappenedButItsAnswerWasLost) {
  const std::filesystem::path root = copyShop("lost-answer");
  {
    ReturnShopPage shop(root);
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
