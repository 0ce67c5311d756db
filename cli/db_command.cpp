#include "cli/db_command.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/platform/schema/migration_list.h"
#include "app/platform/schema/migrations.h"
#include "app/platform/schema/sqlite_migration_database.h"

namespace kestrova::cli {

namespace {

using app::BusinessAccountingSetupMode;
using app::SqliteMigrationDatabase;

constexpr const char* kUsage =
    "Usage:\n"
    "  kestrova db migrate <name> [--setup-mode create|join] [--language ar|en]\n"
    "  kestrova db check <name>\n";

struct UsageError {
  std::string message;
};

// The database host's rule for database file names.
bool isValidDatabaseName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.find("..") != std::string::npos)
    return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed)
      return false;
  }
  return true;
}

std::filesystem::path databasePath(const AppPaths& paths, const std::string& name) {
  if (!isValidDatabaseName(name))
    throw UsageError{"Invalid database name."};
  return paths.roamingData / name;
}

app::MigrationOptions parseMigrateOptions(const std::vector<std::string>& arguments) {
  app::MigrationOptions options;
  options.seedLanguage =
      systemLocaleIsArabic() ? app::SeedLanguage::Arabic : app::SeedLanguage::English;
  for (std::size_t index = 2; index < arguments.size(); index += 2) {
    const std::string& flag = arguments[index];
    if (index + 1 >= arguments.size())
      throw UsageError{"missing value after " + flag};
    const std::string& value = arguments[index + 1];
    if (flag == "--setup-mode") {
      options.businessAccountingSetupMode = app::parseSetupMode(value);
      if (!options.businessAccountingSetupMode)
        throw UsageError{"--setup-mode must be create or join"};
    } else if (flag == "--language") {
      if (value != "ar" && value != "en")
        throw UsageError{"--language must be ar or en"};
      options.seedLanguage = value == "ar" ? app::SeedLanguage::Arabic : app::SeedLanguage::English;
    } else {
      throw UsageError{"unknown option " + flag};
    }
  }
  return options;
}

// The running application's host holds an exclusive flock on <data folder>/.host.lock while it
// owns the folder's databases. migrate takes the same lock for its duration, so it never
// rewrites a database under a running application (and an application started meanwhile waits
// for the folder rather than opening a half-migrated file).
class DataFolderClaim {
 public:
  explicit DataFolderClaim(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto lockFile = folder / ".host.lock";
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
      throw std::runtime_error("Cannot open " + lockFile.string() + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int reason = errno;
      ::close(fd_);
      if (reason == EWOULDBLOCK) {
        throw std::runtime_error("the data folder " + folder.string() +
                                 " is in use by another process; close the application first");
      }
      throw std::runtime_error("Cannot lock " + lockFile.string() + ": " + std::strerror(reason));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0)
      (void)!::pwrite(fd_, pid.data(), pid.size(), 0);
  }
  ~DataFolderClaim() { ::close(fd_); }
  DataFolderClaim(const DataFolderClaim&) = delete;
  DataFolderClaim& operator=(const DataFolderClaim&) = delete;

 private:
  int fd_ = -1;
};

std::string count(app::MigrationDatabase& database, const std::string& sql) {
  return std::to_string(app::asInteger(database.query(sql).at(0).at(0)));
}

int migrate(const std::vector<std::string>& arguments, const AppPaths& paths, std::ostream& out) {
  const auto file = databasePath(paths, arguments[1]);
  const auto options = parseMigrateOptions(arguments);
  const DataFolderClaim claim(file.parent_path());
  SqliteMigrationDatabase database(file);
  const auto report = app::runMigrations(database, options);
  if (report.createdFresh) {
    out << "Created " << file.string() << " with the current schema";
    if (options.businessAccountingSetupMode)
      out << " (business accounting set-up pending: "
          << app::setupModeName(*options.businessAccountingSetupMode) << ")";
    out << "\n";
  }
  for (const auto& table : report.repairedRoleTables)
    out << "Repaired the old membership roles of " << table << "\n";
  for (const auto& step : report.appliedSteps)
    out << "Applied " << step << "\n";
  if (!report.createdFresh && report.appliedSteps.empty() && report.repairedRoleTables.empty())
    out << file.string() << " is up to date\n";
  out << "Migrations recorded: " << count(database, "SELECT count(*) FROM __migrations") << " of "
      << app::migrationNames().size() << "\n";
  return 0;
}

int check(const std::vector<std::string>& arguments, const AppPaths& paths, std::ostream& out,
          std::ostream& err) {
  if (arguments.size() != 2)
    throw UsageError{"check takes only the database name"};
  const auto file = databasePath(paths, arguments[1]);
  if (!std::filesystem::is_regular_file(file)) {
    err << "kestrova: no database " << file.string() << "\n";
    return 1;
  }
  SqliteMigrationDatabase database(file, SqliteMigrationDatabase::Mode::ReadWriteExisting);
  bool healthy = true;
  out << "integrity_check:";
  for (const auto& row : database.query("PRAGMA integrity_check")) {
    const std::string line = app::asText(row.at(0));
    healthy = healthy && line == "ok";
    out << " " << line;
  }
  out << "\n";
  const auto violations = database.query("PRAGMA foreign_key_check");
  out << "foreign_key_check: " << (violations.empty() ? "ok" : "violations") << "\n";
  for (const auto& row : violations) {
    // table, rowid, referenced table, foreign key index
    out << "  " << app::asText(row.at(0)) << " row "
        << (app::isNull(row.at(1)) ? std::string("?") : std::to_string(app::asInteger(row.at(1))))
        << " -> " << app::asText(row.at(2)) << "\n";
  }
  healthy = healthy && violations.empty();
  const bool hasMigrations = app::tableExists(database, "__migrations");
  out << "Migrations recorded: "
      << (hasMigrations ? count(database, "SELECT count(*) FROM __migrations") : "0") << "\n";
  out << "Tables: "
      << count(database,
               "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
               "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")
      << "\n";
  return healthy ? 0 : 1;
}

}  // namespace

bool systemLocaleIsArabic() {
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
