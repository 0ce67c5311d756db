// Migrations run by the database runtime of a page, through a real host's database commands.
#include <gtest/gtest.h>

#include "app/platform/schema/migration_list.h"
#include "app/platform/schema/money_columns.h"
#include "app/platform/schema/runtime_migrations.h"
#include "shell/in_process_bridge.h"
#include "testing/app_host_fixture.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

// Gives each test one host and one session over a temporary folder. Pages opened from the same
// fixture therefore meet the same workspace file, which is how a reload is imitated. Each
// migration report lands in reports_, so its size tells how many runs have reported across all
// pages so far.
class RuntimeMigrations : public ::testing::Test {
 protected:
  // The profile is captured by value because the hook outlives this call. The report callback
  // holds this, so a page must not outlive the fixture.
  std::unique_ptr<AppRuntime> openPage(const WorkspaceProfile& profile) {
    DatabaseRuntimeHooks hooks;
    hooks.activeProfile = [profile] { return std::optional<WorkspaceProfile>(profile); };
    RuntimeMigrationsConfig config;
    config.seedLanguage = [] { return seedLanguageFor("ar"); };
    config.onReport = [this](const MigrationReport& report) { reports_.push_back(report); };
    hooks.runMigrations = makeRuntimeMigrationsHook(config);
    AppRuntimeOptions options;
    options.bridge = std::make_shared<InProcessBridge>(fixture_.host());
    options.sessionStorage = fixture_.session();
    options.databaseHooks = std::move(hooks);
    return std::make_unique<AppRuntime>(std::move(options));
  }

  // The SQL must yield at least one row with one column, since the row is dereferenced at once.
  // Text comes back unquoted and a number as its JSON form, so a count can be compared with
  // std::to_string.
  static std::string scalar(AppRuntime& page, const std::string& sql) {
    return page.database().withDatabaseTransaction([&](TransactionContext& context) {
      const auto row = context.getFirstAsync(sql);
      const Json& value = row->begin().value();
      return value.is_string() ? value.get<std::string>() : value.dump();
    });
  }

  // Order matters: fixture_ is built from the path of root_, and reverse destruction ends the host
  // before its folder goes.
  kestrova::testing::TempDir root_;
  kestrova::testing::AppHostFixture fixture_{root_.path()};
  std::vector<MigrationReport> reports_;
  WorkspaceProfile activated_{"account-1",  "doviklite.db", "activated",
                              std::nullopt, false,          "Shop"};
};

TEST_F(RuntimeMigrations, OpeningCreatesTheWorkspaceOnceThroughTheHost) {
  auto page = openPage(activated_);
  page->database().getDatabase();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].createdFresh);
  EXPECT_EQ(scalar(*page, "SELECT count(*) AS n FROM __migrations"),
            std::to_string(migrationNames().size()));
  EXPECT_EQ(scalar(*page, "SELECT name FROM locations WHERE sync_id = 'seed-location-main'"),
            "المخزن الرئيسي");
  // Two triggers are expected for each money column, hence the factor 2.
  EXPECT_EQ(scalar(*page,
                   "SELECT count(*) AS n FROM sqlite_master WHERE type = 'trigger' AND "
                   "name LIKE 'money_safe_%'"),
            std::to_string(2 * moneyColumns().size()));

  // A reloaded page opens the same file: nothing to create, nothing applied.
  page.reset();
  auto reloaded = openPage(activated_);
  reloaded->database().getDatabase();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_FALSE(reports_[1].createdFresh);
  EXPECT_TRUE(reports_[1].appliedSteps.empty());
  // Guards hold for statements sent through the runtime too.
  EXPECT_THROW(reloaded->database().withDatabaseTransaction([](TransactionContext& context) {
    // The value is 2^53, one above the largest integer a double can hold without ambiguity. SQLite
    // triggers fire per row, so this UPDATE does nothing on an empty table; the INSERT after it
    // brings its own row.
    context.runAsync("UPDATE products SET default_selling_price_minor = 9007199254740992");
    context.runAsync(
        "INSERT INTO products (sync_id, name, default_selling_price_minor) VALUES ('p', 'P', "
        "9007199254740992)");
  }),
               std::exception);
}

TEST_F(RuntimeMigrations, ADraftWorkspaceWithoutSetupIsPendingAndJoinCreatesTheSetupRow) {
  WorkspaceProfile draft = activated_;
  draft.state = "draft";
  auto page = openPage(draft);
  // A plain open of a draft is refused until its accounting setup exists; the setup transaction
  // below is the way in.
  EXPECT_THROW(page->database().getDatabase(), BusinessAccountingSetupPendingError);

  // The callback is empty, so the setup row found below was written by the runtime and not by the
  // test.
  page->database().withBusinessAccountingSetupTransaction("join", [](TransactionContext&) {});
  ASSERT_FALSE(reports_.empty());
  EXPECT_TRUE(reports_.back().createdFresh);
  const std::string mode = page->database().withBusinessAccountingSetupTransaction(
      "join", [](TransactionContext& context) {
        return context.getFirstAsync("SELECT mode FROM business_accounting_setup")
            ->at("mode")
            .get<std::string>();
      });
  EXPECT_EQ(mode, "join");
}

}  // namespace
}  // namespace kestrova::app
