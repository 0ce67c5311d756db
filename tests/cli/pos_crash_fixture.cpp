#include "tests/cli/pos_crash_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/domain/chart/chart_migration.h"

namespace kestrova::testing {

PosCrashPage::PosCrashPage(const std::filesystem::path& root) : fixture_(root) {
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

Json PosCrashPage::call(const std::string& op, const Json& args) {
  return console_->handle({{"op", op}, {"args", args}});
}

Json PosCrashPage::ok(const std::string& op, const Json& args) {
  const Json answer = call(op, args);
  EXPECT_TRUE(answer.contains("ok")) << op << ": " << answer.dump();
  return answer.value("ok", Json());
}

Json PosCrashPage::value(const std::string& sql) {
  return page_.database().getFirstAsync(sql)->begin().value();
}

Json openPosCrashShop(PosCrashPage& shop) {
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
        Json::array(
            {{{"moneyAccountSyncId", kPosCrashTill}, {"currency", "USD"}, {"amount", "50"}}})}});
  return {{"tea", tea}, {"session", session}};
}

Json savePosCrashCart(PosCrashPage& shop, const Json& tea) {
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

void PosCrashSweep::SetUp() {
  setenv("KESTROVA_SECURE_STORAGE", "file", 1);
}

std::filesystem::path PosCrashSweep::copyShop(const std::string& name) {
  const std::filesystem::path copy = rounds_.path() / name;
  std::filesystem::copy(shop_.path(), copy, std::filesystem::copy_options::recursive);
  return copy;
}

namespace {

// In the child: the attempt on the copy, killed just after host command killAt. Exit 0 when it
// got through before that.
[[noreturn]] void attemptUntilKilled(const std::filesystem::path& root, int killAt,
                                     const std::function<Json(PosCrashPage&)>& attempt) {
  try {
    PosCrashPage shop(root);
    int calls = 0;
    shop.bridge().setHook([&](FaultInjectingBridge::Phase phase, const std::string&, const Json&) {
      if (phase == FaultInjectingBridge::Phase::AfterHost && ++calls >= killAt)
        ::kill(::getpid(), SIGKILL);
    });
    ::_exit(attempt(shop).contains("ok") ? 0 : 4);
  } catch (...) {
    ::_exit(3);
  }
}

}  // namespace

int PosCrashSweep::sweepKills(
    const std::function<Json(PosCrashPage&)>& attempt,
    const std::function<void(const std::filesystem::path&, const std::string&)>& recover) {
  int rounds = 0;
  for (int killAt = 1;; ++killAt) {
    const std::filesystem::path root = copyShop("kill-" + std::to_string(killAt));
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child < 0)
      return rounds;
    if (child == 0)
      attemptUntilKilled(root, killAt, attempt);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the uninterrupted attempt failed";
      return rounds;
    }
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
      return rounds;
    recover(root, "killed after host command " + std::to_string(killAt));
    ++rounds;
    std::filesystem::remove_all(root);
  }
}

}  // namespace kestrova::testing
