// The crash harness: a child process running transactions through the real host is killed at a
// random point (just before or just after one host command); after each kill a fresh process view
// (a new host and page on the same folder) checks that the database passes integrity_check, that
// every transaction is there entirely or not at all, and that the next page opens and writes
// without help. A fixed number of kills keeps it short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "app/platform/database/database_errors.h"
#include "testing/app_host_fixture.h"

namespace kestrova::app {
namespace {

using kestrova::testing::AppHostFixture;
using kestrova::testing::FaultInjectingBridge;

constexpr int kKills = 20;
constexpr int kRowsPerTransaction = 3;

// In the child: run transactions until the hook kills the process at call number killAt.
[[noreturn]] void runChild(const std::filesystem::path& root, int round, int killAt,
                           bool afterHost) {
  try {
    AppHostFixture fixture(root);
    auto page = fixture.openPage("child");
    int calls = 0;
    page.bridge->setHook([&](FaultInjectingBridge::Phase phase, const std::string&, const Json&) {
      const bool counted = phase == FaultInjectingBridge::Phase::BeforeHost;
      if (counted)
        ++calls;
      if (calls >= killAt && (phase == FaultInjectingBridge::Phase::AfterHost) == afterHost)
        ::kill(::getpid(), SIGKILL);
    });
    for (int transaction = 0; transaction < 1000; ++transaction) {
      const int batch = round * 1000 + transaction;
      page.database().withDatabaseTransaction([&](TransactionContext& tx) {
        for (int row = 0; row < kRowsPerTransaction; ++row) {
          tx.runAsync("INSERT INTO items (name, batch) VALUES (?, ?)",
                      {Json(std::to_string(batch) + "-" + std::to_string(row)), Json(batch)});
        }
      });
    }
    ::_exit(0);
  } catch (...) {
    ::_exit(3);
  }
}

TEST(CrashHarness, KilledAtRandomHostCallsTheBooksStayWholeAndTheNextPageOpens) {
  kestrova::testing::TempDir folder;
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> callNumber(1, 45);
  int killedAfterHost = 0;
  for (int round = 0; round < kKills; ++round) {
    const int killAt = callNumber(random);
    const bool afterHost = random() % 2 == 1;
    killedAfterHost += afterHost;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      runChild(folder.path(), round, killAt, afterHost);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    // After the "restart": a new host process view on the same files.
    AppHostFixture fixture(folder.path());
    auto page = fixture.openPage("restart");
    auto& database = page.database();
    EXPECT_EQ(database.getAllAsync("PRAGMA integrity_check").at(0).at("integrity_check"), "ok");
    for (const Json& batch :
         database.getAllAsync("SELECT batch, COUNT(*) AS n FROM items GROUP BY batch")) {
      EXPECT_EQ(batch.at("n"), kRowsPerTransaction) << "round " << round << " batch " << batch;
    }
    const int64_t before = database.getFirstAsync("SELECT COUNT(*) AS n FROM items")->at("n");
    database.withDatabaseTransaction([&](TransactionContext& tx) {
      tx.runAsync("INSERT INTO items (name, batch) VALUES (?, -1)",
                  {Json("check-" + std::to_string(round))});
    });
    EXPECT_EQ(database.getFirstAsync("SELECT COUNT(*) AS n FROM items")->at("n"), before + 1);
    database.runAsync("DELETE FROM items WHERE batch = -1");
  }
  // Work was committed between the kills (the harness exercised real transactions).
  {
    AppHostFixture fixture(folder.path());
    auto page = fixture.openPage("final");
    EXPECT_GT(page.database()
                  .getFirstAsync("SELECT COUNT(DISTINCT batch) AS n FROM items")
                  ->at("n")
                  .get<int64_t>(),
              0);
  }
  EXPECT_GT(killedAfterHost, 0);
  EXPECT_LT(killedAfterHost, kKills);
}

}  // namespace
}  // namespace kestrova::app
