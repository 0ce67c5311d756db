// `kestrova db migrate` and `kestrova db check` on database files in a temporary data folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>

#include "app/domain/chart/chart_provisioning.h"
#include "app/platform/database/direct_sqlite_connection.h"
#include "app/platform/schema/migrations.h"
#include "cli/db_command.h"
#include "testing/temp_dir.h"

namespace kestrova::cli {
namespace {

// The outcome of one command. The tests expect 0 for success, 1 when the work itself fails or
// finds a problem, and 2 when the command line is wrong.
struct Result {
  int status = 0;
  std::string out;
  std::string err;
};

// Calls the command's function directly in the test process, with string streams in place of the
// real output. Every test has its own temporary data folder, so file names can be reused between
// tests.
class DbCommand : public ::testing::Test {
 protected:
  Result run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = runDatabaseCommand(arguments, paths_, out, err);
    return {status, out.str(), err.str()};
  }

  // Opens its own connection for one query and drops it on return. The query must give at least
  // one row, as at(0) throws otherwise, and its value must be text: get<std::string>() throws on a
  // number, which is why the callers cast their counts to TEXT.
  std::string scalar(const std::string& name, const std::string& sql) {
    app::DirectSqliteConnection database(paths_.roamingData / name);
    const auto rows = database.getAllAsync(sql);
    // One text column: the row's only member.
    return rows.at(0).begin().value().get<std::string>();
  }

  bool chartComplete(const std::string& name) {
    app::DirectSqliteConnection database(paths_.roamingData / name);
    return app::isWorkspaceChartComplete(database);
  }

  testing::TempDir root_;
  // Must stay below root_: members are initialized in the order they are declared, and this one
  // reads root_.path(). They are destroyed in reverse, so the folder outlives the paths.
  AppPaths paths_ = AppPaths::underRoot(root_.path());
};

TEST_F(DbCommand, MigrateCreatesThenFindsNothingToDoAndCheckReportsCounts) {
  const Result created = run({"migrate", "shop.db", "--language", "ar"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_NE(created.out.find("Created " + (paths_.roamingData / "shop.db").string() +
                             " with the current schema"),
            std::string::npos)
      << created.out;
  EXPECT_NE(created.out.find("Migrations recorded: 137 of 137"), std::string::npos);
  EXPECT_EQ(scalar("shop.db", "SELECT name FROM locations"), "المخزن الرئيسي");
  // A personal workspace opens with its chart of accounts installed, as the application needs.
  EXPECT_EQ(scalar("shop.db", "SELECT CAST(template_version AS TEXT) FROM account_chart"), "3");
  const std::string accounts = scalar("shop.db", "SELECT CAST(count(*) AS TEXT) FROM accounts");
  // The seeded cash account keeps its ledger in the chart; the report tells the two apart.
  EXPECT_EQ(
      scalar("shop.db",
             "SELECT CAST(count(*) AS TEXT) FROM accounts WHERE money_account_id IS NOT NULL"),
      "1");
  EXPECT_NE(created.out.find("Chart of accounts: general-trading version 3: " +
                             std::to_string(std::stoi(accounts) - 1) +
                             " chart accounts, 1 money-account ledger\n"),
            std::string::npos)
      << created.out;
  EXPECT_TRUE(chartComplete("shop.db")) << "the system roles are installed with the chart";

  const Result again = run({"migrate", "shop.db"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("is up to date"), std::string::npos) << again.out;
  EXPECT_EQ(scalar("shop.db", "SELECT CAST(count(*) AS TEXT) FROM accounts"), accounts);

  const Result checked = run({"check", "shop.db"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out,
            "integrity_check: ok\nforeign_key_check: ok\nMigrations recorded: 137\nTables: 153\n");
}

// In join mode the schema is created and the mode is recorded as pending, but the chart step is
// skipped, and the report says so.
TEST_F(DbCommand, SetupModeJoinIsRecorded) {
  const Result created = run({"migrate", "join.db", "--setup-mode", "join", "--language", "en"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_NE(created.out.find("business accounting set-up pending: join"), std::string::npos);
  EXPECT_EQ(scalar("join.db", "SELECT mode FROM business_accounting_setup"), "join");
  // A joining workspace takes its chart from the business, not from the template.
  EXPECT_NE(created.out.find("Chart of accounts: none yet"), std::string::npos) << created.out;
  EXPECT_EQ(scalar("join.db", "SELECT CAST(count(*) AS TEXT) FROM account_chart"), "0");
}

TEST_F(DbCommand, AnOpenInterruptedBeforeTheChartFinishesItNextTime) {
  // The schema alone, as an open that stopped between the schema and the chart leaves it.
  std::filesystem::create_directories(paths_.roamingData);
  {
    app::DirectSqliteConnection database(paths_.roamingData / "half.db");
    app::runMigrations(database, app::RunMigrationsOptions{});
  }
  ASSERT_EQ(scalar("half.db", "SELECT CAST(count(*) AS TEXT) FROM account_chart"), "0");
  // The schema is already current here, so this run shows that the chart is checked separately and
  // not just after new migrations.
  const Result opened = run({"migrate", "half.db"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(scalar("half.db", "SELECT CAST(count(*) AS TEXT) FROM account_chart"), "1");
  EXPECT_TRUE(chartComplete("half.db"));
  EXPECT_EQ(run({"check", "half.db"}).status, 0);
}

TEST_F(DbCommand, AChartInstalledWithoutItsSystemRolesGetsThemAtTheNextOpen) {
  ASSERT_EQ(run({"migrate", "roles.db"}).status, 0);
  {
    app::DirectSqliteConnection database(paths_.roamingData / "roles.db");
    // Clears the roles of the whole chart, which leaves the accounts in place but makes the chart
    // incomplete.
    database.execAsync("UPDATE accounts SET system_role = NULL");
    // A custom account already holding a role keeps it; the template's account does not take it.
    database.execAsync(
        "INSERT INTO accounts (sync_id, code, category, names, system_role) VALUES "
        "('account-stock', 'custom:stock', 'asset', '{\"en\":\"Stock\"}', 'inventory')");
  }
  ASSERT_FALSE(chartComplete("roles.db"));
  EXPECT_EQ(run({"migrate", "roles.db"}).status, 0);
  // The rows are sorted by role before they are joined, so the text is fixed. Three roles return
  // to the template's accounts, while "inventory" stays with custom:stock and is not given out
  // twice.
  EXPECT_EQ(scalar("roles.db",
                   "SELECT group_concat(code || '=' || system_role, ' ') FROM (SELECT code, "
                   "system_role FROM accounts WHERE system_role IS NOT NULL ORDER BY system_role)"),
            "chart:general-trading:merchandise_cost=cost_of_sales custom:stock=inventory "
            "chart:general-trading:inventory_shrinkage=inventory_loss "
            "chart:general-trading:inventory_write_downs=inventory_write_down");
  {
    app::DirectSqliteConnection database(paths_.roamingData / "roles.db");
    // Once the custom account gives up the role, it is vacant again, and the next run has to fill
    // it for the chart to count as complete.
    database.execAsync("UPDATE accounts SET system_role = NULL WHERE code = 'custom:stock'");
  }
  EXPECT_EQ(run({"migrate", "roles.db"}).status, 0);
  EXPECT_TRUE(chartComplete("roles.db"));
}

TEST_F(DbCommand, CheckReportsForeignKeyViolations) {
  ASSERT_EQ(run({"migrate", "broken.db"}).status, 0);
  {
    app::DirectSqliteConnection database(paths_.roamingData / "broken.db");
    // With enforcement on, SQLite would refuse the insert below. The setting belongs to the
    // connection, so it has to be made on the one that does the damage. Moving the single location
    // to id 99 leaves the new row without its location 1, and product 5 does not exist either.
    database.execAsync("PRAGMA foreign_keys = OFF");
    database.execAsync("UPDATE locations SET id = 99");
    database.execAsync(
        "INSERT INTO product_location_settings (product_id, location_id) VALUES (5, 1)");
  }
  const Result checked = run({"check", "broken.db"});
  // Violations are reported on standard output with status 1, so a script can rely on the status
  // alone.
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("foreign_key_check: violations\n  product_location_settings row 1"),
            std::string::npos)
      << checked.out;
}

TEST_F(DbCommand, BadInputGetsAClearErrorAndWritesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{"migrate", "../escape.db"}, 2, "kestrova db: Invalid database name.\n"},
      {{"migrate", ".hidden"}, 2, "kestrova db: Invalid database name.\n"},
      {{"migrate", "a b.db"}, 2, "kestrova db: Invalid database name.\n"},
      // The host's own folders in the data folder.
      {{"migrate", "printing"}, 2, "kestrova db: Invalid database name.\n"},
      {{"migrate", "backups"}, 2, "kestrova db: Invalid database name.\n"},
      {{"check", "secure-storage"}, 2, "kestrova db: Invalid database name.\n"},
      {{"migrate", "x.db", "--setup-mode", "open"},
       2,
       "kestrova db: --setup-mode must be create or join\n"},
      {{"migrate", "x.db", "--language", "fr"}, 2, "kestrova db: --language must be ar or en\n"},
      {{"migrate", "x.db", "--language"}, 2, "kestrova db: missing value after --language\n"},
      {{"migrate", "x.db", "--force", "1"}, 2, "kestrova db: unknown option --force\n"},
      {{"check", "x.db", "extra"}, 2, "kestrova db: check takes only the database name\n"},
      {{"vacuum", "x.db"}, 2, "kestrova db: unknown subcommand vacuum\n"},
      {{"migrate"}, 2, "kestrova db: missing subcommand or database name\n"},
      {{"check", "absent.db"},
       1,
       "kestrova: no database " + (paths_.roamingData / "absent.db").string() + "\n"},
  };
  for (const auto& badCase : cases) {
    SCOPED_TRACE(badCase.arguments.back());
    const Result result = run(badCase.arguments);
    EXPECT_EQ(result.status, badCase.status);
    EXPECT_EQ(result.err.substr(0, badCase.error.size()), badCase.error);
  }
  for (const char* name : {"x.db", "absent.db", "printing", "backups", "secure-storage"})
    EXPECT_FALSE(std::filesystem::exists(paths_.roamingData / name)) << name;
}

TEST_F(DbCommand, MigrateLeavesAFolderOwnedByARunningApplicationAlone) {
  std::filesystem::create_directories(paths_.roamingData);
  const auto lockFile = paths_.roamingData / ".host.lock";
  // O_CREAT makes the file but not its folder, hence create_directories above.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the opened file, not to the process. When the command opens the lock
  // file again, it meets this lock as if another program held it, so one process is enough for the
  // test. LOCK_NB makes a failure show at once instead of waiting.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const Result refused = run({"migrate", "shop.db"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("kestrova db: Desktop data folder is in use by another process: ", 0),
            0u)
      << refused.err;
  // The lock is taken before the database is touched, so a refused run leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(paths_.roamingData / "shop.db"));
  ::close(fd);
  // Closing the descriptor released the lock. The lock file is still there, so its mere existence
  // does not block the command.
  EXPECT_EQ(run({"migrate", "shop.db"}).status, 0);
}

TEST_F(DbCommand, AFailedMigrationIsReportedWithItsMessage) {
  ASSERT_EQ(run({"migrate", "old.db"}).status, 0);
  {
    app::DirectSqliteConnection database(paths_.roamingData / "old.db");
    // Gives the database a money format that the program does not support. The next run must stop
    // with the message of the failed step and status 1, even though the schema is otherwise
    // current.
    database.execAsync("UPDATE __money_format SET storage_decimals = 2");
  }
  const Result result = run({"migrate", "old.db"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "kestrova db: Unsupported database money format; open with a compatible app "
            "version\n");
}

}  // namespace
}  // namespace kestrova::cli
