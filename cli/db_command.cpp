/*
 * Migrates or checks one database file by name, without going through the workspace registry. Both
 * subcommands build a page on a headless host with a made-up profile for that file. Migrating
 * opens the database through the page's runtime, whose hooks do the work and hand back a report,
 * and then prints what the opening left. Checking uses the lower-level database client, so those
 * hooks do not run. Exceptions end in one place, which chooses the exit status.
 */
#include "cli/db_command.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/domain/chart/chart_migration.h"
#include "app/platform/app_runtime.h"
#include "app/platform/database/sql_helpers.h"
#include "app/platform/schema/migration_list.h"
#include "app/platform/schema/runtime_migrations.h"
#include "base/database_name.h"
#include "host/app/host.h"
#include "shell/in_process_bridge.h"

namespace kestrova::cli {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kestrova db migrate <name> [--setup-mode create|join] [--language ar|en]\n"
    "  kestrova db check <name>\n";

// The workspace the command line stands for: it is no user's account, only the database file.
constexpr const char* kCommandLineAccount = "command-line";

struct UsageError {
  std::string message;
};

// setupMode keeps the typed text because it is both passed to the set-up transaction and printed.
// Its absence means an ordinary open.
struct MigrateArguments {
  std::string name;
  std::optional<std::string> setupMode;
  app::SeedLanguage language = app::SeedLanguage::English;
};

// The name is later joined to the data folder path and handed to the host, so it is validated
// before either use.
std::string checkedName(const std::string& name) {
  if (!isValidDatabaseName(name))
    throw UsageError{"Invalid database name."};
  return name;
}

MigrateArguments parseMigrate(const std::vector<std::string>& arguments) {
  MigrateArguments parsed;
  // The caller has checked that there are at least two arguments, so index 1 exists.
  parsed.name = checkedName(arguments[1]);
  // The locale gives the default; a --language flag overrides it in the loop.
  parsed.language = systemLocaleIsArabic() ? app::SeedLanguage::Arabic : app::SeedLanguage::English;
  // Options come in pairs from index 2. For "migrate a.db --language ar" the flag is at 2, its
  // value at 3, and the loop ends at 4. One more lone flag at 4 would find no index 5 and be
  // refused.
  for (std::size_t index = 2; index < arguments.size(); index += 2) {
    const std::string& flag = arguments[index];
    if (index + 1 >= arguments.size())
      throw UsageError{"missing value after " + flag};
    const std::string& value = arguments[index + 1];
    if (flag == "--setup-mode") {
      if (!app::parseSetupMode(value))
        throw UsageError{"--setup-mode must be create or join"};
      parsed.setupMode = value;
    } else if (flag == "--language") {
      if (value != "ar" && value != "en")
        throw UsageError{"--language must be ar or en"};
      parsed.language = app::seedLanguageFor(value);
    } else {
      throw UsageError{"unknown option " + flag};
    }
  }
  return parsed;
}

// A host on the data folder and one page on it, whose database runtime works on the named
// database. The host claims the data folder at its first database command, so a running
// application's folder is refused rather than shared.
class CommandLinePage {
 public:
  CommandLinePage(const AppPaths& paths, const std::string& databaseName, bool draft,
                  app::RuntimeMigrationsConfig migrations)
      : host_(environment(paths)) {
    app::WorkspaceProfile profile;
    profile.accountId = kCommandLineAccount;
    profile.databaseName = databaseName;
    // A draft is a workspace whose accounting set-up is still pending; migrate asks for it when
    // --setup-mode is given.
    profile.state = draft ? "draft" : "activated";
    profile.label = databaseName;
    // Opened as the application opens a workspace: schema migrations, the chart of accounts, and
    // the accounting check.
    app::DatabaseRuntimeHooks hooks = app::workspaceDatabaseHooks(std::move(migrations));
    // The profile is copied into the hook, which outlives this constructor.
    hooks.activeProfile = [profile] { return std::optional<app::WorkspaceProfile>(profile); };
    app::AppRuntimeOptions options;
    options.bridge = std::make_shared<app::InProcessBridge>(host_);
    options.sessionStorage = std::make_shared<app::SessionStorage>();
    options.databaseHooks = std::move(hooks);
    page_ = std::make_unique<app::AppRuntime>(std::move(options));
  }

  app::AppRuntime& page() { return *page_; }

 private:
  static host::HostEnvironment environment(const AppPaths& paths) {
    auto environment = host::HostEnvironment::headless();
    environment.paths = paths;
    return environment;
  }

  // Declared before page_ so that it is built first and destroyed last: the page's bridge refers
  // to it.
  host::Host host_;
  std::unique_ptr<app::AppRuntime> page_;
};

// The query must name its column n and return a row. A count(*) without grouping gives one row
// even for an empty table, so the result can be read without a test.
std::string countOf(app::SqlExecutor& sql, const std::string& query) {
  return sql.getFirstAsync(query)->at("n").dump();
}

// The chart's own accounts and the ledgers that money accounts (cash, bank, wallet) keep in it.
std::string accountCounts(app::SqlExecutor& sql) {
  // Counted first because the number also decides the plural: 1 gives "ledger", 0 and 2 give
  // "ledgers".
  const std::string ledgers =
      countOf(sql, "SELECT count(*) AS n FROM accounts WHERE money_account_id IS NOT NULL");
  return countOf(sql, "SELECT count(*) AS n FROM accounts WHERE money_account_id IS NULL") +
         " chart accounts, " + ledgers + " money-account ledger" + (ledgers == "1" ? "" : "s");
}

int migrate(const std::vector<std::string>& arguments, const AppPaths& paths, std::ostream& out) {
  const MigrateArguments parsed = parseMigrate(arguments);
  // Filled by the onReport hook while the database opens, so it is read only after the transaction
  // below. Declared before the page because the hook holds a reference to it.
  std::optional<app::MigrationReport> report;
  app::RuntimeMigrationsConfig migrations;
  migrations.seedLanguage = [language = parsed.language] { return language; };
  migrations.onReport = [&report](const app::MigrationReport& run) { report = run; };
  CommandLinePage command(paths, parsed.name, parsed.setupMode.has_value(), migrations);
  auto& database = command.page().database();
  // What the open left: the recorded migrations and the installed chart of accounts.
  const auto inspect = [](app::TransactionContext& context) {
    // No row means that no chart is installed yet. A row with key "basic" and version 3 gives text
    // such as "basic version 3: 40 chart accounts, 2 money-account ledgers".
    const auto chart = context.getFirstAsync(
        "SELECT template_key || ' version ' || template_version AS chart FROM account_chart");
    std::string contents =
        chart ? chart->at("chart").get<std::string>() + ": " + accountCounts(context)
              : std::string("none yet (installed by the business accounting set-up)");
    // Both values are read in the same transaction, so they describe one state of the file.
    return std::make_pair(countOf(context, "SELECT count(*) AS n FROM __migrations"),
                          std::move(contents));
  };
  // A set-up database opens only for its set-up transaction; others open normally.
  const auto [recorded, chart] =
      parsed.setupMode ? database.withBusinessAccountingSetupTransaction(*parsed.setupMode, inspect)
                       : database.withDatabaseTransaction(inspect);
  const std::string file = (paths.roamingData / parsed.name).string();
  if (report && report->createdFresh) {
    out << "Created " << file << " with the current schema";
    if (parsed.setupMode)
      out << " (business accounting set-up pending: " << *parsed.setupMode << ")";
    out << "\n";
  }
  // Without a report there is nothing to say about the opening, and just the counts below are
  // printed.
  if (report) {
    for (const auto& table : report->repairedRoleTables)
      out << "Repaired the old membership roles of " << table << "\n";
    for (const auto& step : report->appliedSteps)
      out << "Applied " << step << "\n";
    // Claimed only if the opening created nothing, applied no step and repaired no table.
    if (!report->createdFresh && report->appliedSteps.empty() && report->repairedRoleTables.empty())
      out << file << " is up to date\n";
  }
  // The second number is how many migrations this program knows, so equal numbers are expected
  // after a completed run.
  out << "Migrations recorded: " << recorded << " of " << app::migrationNames().size() << "\n";
  out << "Chart of accounts: " << chart << "\n";
  database.closeDatabase();
  return 0;
}

int check(const std::vector<std::string>& arguments, const AppPaths& paths, std::ostream& out,
          std::ostream& err) {
  if (arguments.size() != 2)
    throw UsageError{"check takes only the database name"};
  const std::string name = checkedName(arguments[1]);
  const auto file = paths.roamingData / name;
  // Tested before the page is built, so a mistyped name ends with status 1 and no database is
  // opened.
  if (!std::filesystem::is_regular_file(file)) {
    err << "kestrova: no database " << file.string() << "\n";
    return 1;
  }
  // Checked as it is, through the host's database commands: opened, read, closed; nothing is
  // migrated or written.
  CommandLinePage command(paths, name, false, {});
  // Goes through the client and not through the page's database runtime, because opening that one
  // would run the migration hooks.
  const auto handle = command.page().databaseClient().openDesktopDatabaseAsync(name);
  bool healthy = true;
  out << "integrity_check:";
  // SQLite answers with a single row "ok" or with a row for each problem. The row has one column,
  // read by position; one line other than "ok" makes the result unhealthy.
  for (const auto& row : handle->getAllAsync("PRAGMA integrity_check")) {
    const std::string line = row.begin().value().get<std::string>();
    healthy = healthy && line == "ok";
    out << " " << line;
  }
  out << "\n";
  const auto violations = handle->getAllAsync("PRAGMA foreign_key_check");
  out << "foreign_key_check: " << (violations.empty() ? "ok" : "violations") << "\n";
  for (const auto& row : violations) {
    // SQLite gives a null rowid for tables declared WITHOUT ROWID, printed as "?".
    out << "  " << row.at("table").get<std::string>() << " row "
        << (row.at("rowid").is_null() ? std::string("?") : row.at("rowid").dump()) << " -> "
        << row.at("parent").get<std::string>() << "\n";
  }
  healthy = healthy && violations.empty();
  // Counting rows of a table that does not exist would throw, so a file without it is shown with
  // 0.
  const bool hasMigrations = app::tableExists(*handle, "__migrations");
  out << "Migrations recorded: "
      << (hasMigrations ? countOf(*handle, "SELECT count(*) AS n FROM __migrations") : "0") << "\n";
  // In LIKE a bare underscore matches any character, so it is escaped: sqlite_sequence is left
  // out, while a table named "sqlites" would still be counted.
  out << "Tables: "
      << countOf(*handle,
                 // Ordinary tables: not the full-text indexes nor their shadow tables.
                 "SELECT count(*) AS n FROM pragma_table_list WHERE schema = 'main' "
                 "AND type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")
      << "\n";
  handle->closeAsync();
  return healthy ? 0 : 1;
}

}  // namespace

bool systemLocaleIsArabic() {
  // The first variable that is set and not empty decides, in the POSIX order of precedence.
  // LC_ALL=en_US with LANG=ar_EG gives false, while LANG=ar_EG alone gives true.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
      return std::string(value).rfind("ar", 0) == 0;
  }
  return false;
}

int runDatabaseCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                       std::ostream& out, std::ostream& err) {
  try {
    // Both subcommands read the name at index 1, so the length is checked here before either runs.
    if (arguments.size() < 2)
      throw UsageError{"missing subcommand or database name"};
    if (arguments[0] == "migrate")
      return migrate(arguments, paths, out);
    if (arguments[0] == "check")
      return check(arguments, paths, out, err);
    throw UsageError{"unknown subcommand " + arguments[0]};
  } catch (const UsageError& error) {
    err << "kestrova db: " << error.message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    err << "kestrova db: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace kestrova::cli
