// DatabaseHost: construction, the data folder, opening, closing and the statement commands.
// Leases are in lease_commands.cpp, backups, reset and replacement in backup_commands.cpp.
#include "host/database/database_host.h"

#include <sqlite3.h>

#include <optional>
#include <system_error>

#include "host/database/database_paths.h"
#include "host/database/entry_rules.h"
#include "host/database/sql_statements.h"

namespace kestrova::host {
namespace messages = database_messages;

DatabaseHost::DatabaseHost(std::filesystem::path dataFolder, std::shared_ptr<FileDialogs> dialogs,
                           std::shared_ptr<DatabaseFiles> files)
    : dataFolder_(std::move(dataFolder)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<ScriptedFileDialogs>()),
      files_(files ? std::move(files) : std::make_shared<RealDatabaseFiles>()) {}

DatabaseHost::~DatabaseHost() = default;

void DatabaseHost::claimFolder(const std::string& name) {
  checkDatabaseName(name);
  if (!folderClaimed_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(folderMutex_);
    if (!folderLock_) {
      if (dataFolder_.empty()) {
        throw CommandError(std::string(messages::kResolveDataDirectory) +
                           "the application data folder is not set");
      }
      folderLock_ = claimDataFolder(dataFolder_);
      folderClaimed_.store(true, std::memory_order_release);
    }
  }
}

std::filesystem::path DatabaseHost::claimedPath(const std::string& name) {
  claimFolder(name);
  return resolveDatabasePath(dataFolder_, name, /*createFolder=*/true);
}

bool DatabaseHost::exists(const std::string& name) {
  // Reads metadata only: it neither creates nor claims the folder.
  const std::filesystem::path path = resolveDatabasePath(dataFolder_, name, false);
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found)
    return false;
  if (error)
    throw CommandError(messages::kCheckDatabase + error.message());
  if (status.type() != std::filesystem::file_type::regular)
    throw CommandError(messages::kPathNotFile);
  return true;
}

std::string DatabaseHost::open(const std::string& name) {
  const std::filesystem::path path = claimedPath(name);
  state_.withDatabases([&](DatabaseMap& databases) {
    if (const auto found = databases.find(name); found != databases.end()) {
      if (found->second.lease)
        throw CommandError(messages::kLeasedByAnother);
      found->second.clearLeaseMarkers();
      return;
    }
    DatabaseEntry entry;
    entry.connection = openDatabaseFile(path, messages::kOpenFailed, messages::kInitializeFailed);
    entry.generation = state_.takeGeneration();
    databases.emplace(name, std::move(entry));
  });
  return path.string();
}

void DatabaseHost::close(const std::string& name) {
  claimFolder(name);
  state_.withDatabases([&](DatabaseMap& databases) {
    const auto found = databases.find(name);
    if (found == databases.end())
      return;
    checkClosable(found->second);
    closeEntry(databases, name);
  });
}

namespace {

// Steps shared by exec, run and query: the open entry, its credentials, and the end of the lease
// markers when the statement runs without a lease.
SqliteConnection& statementConnection(DatabaseMap& databases, const SqlRequest& request) {
  DatabaseEntry& entry = openEntry(databases, request.databaseName);
  checkCredentials(entry, request.connectionGeneration, request.leaseToken);
  if (!entry.lease)
    entry.clearLeaseMarkers();
  return *entry.connection;
}

// True for a statement that writes nothing. A statement that does not prepare counts as writing:
// the query reports its own failure.
bool writesNothing(SqliteConnection& connection, const std::string& sql) {
  try {
    return sqlite3_stmt_readonly(connection.prepareCached(sql)) != 0;
  } catch (const SqliteError&) {
    return false;
  }
}

}  // namespace

void DatabaseHost::exec(const SqlRequest& request) {
  claimFolder(request.databaseName);
  state_.withDatabases([&](DatabaseMap& databases) {
    execStatements(statementConnection(databases, request), request.statement);
  });
}

Json DatabaseHost::run(const SqlRequest& request) {
  claimFolder(request.databaseName);
  return state_.withDatabases([&](DatabaseMap& databases) {
    return runStatement(statementConnection(databases, request), request.statement, request.params);
  });
}

Json DatabaseHost::query(const SqlRequest& request) {
  claimFolder(request.databaseName);
  // A large answer may not fit in memory; that fails this query alone.
  return state_.readDatabases(messages::kQueryFailed, [&](DatabaseMap& databases) {
    SqliteConnection& connection = statementConnection(databases, request);
    std::optional<RunningQueries::Mark> running;
    if (writesNothing(connection, request.statement))
      running.emplace(runningQueries_, request.databaseName, connection.handle());
    return queryStatement(connection, request.statement, request.params);
  });
}

bool DatabaseHost::interruptQuery(const std::string& name) {
  checkDatabaseName(name);
  return runningQueries_.interrupt(name);
}

}  // namespace kestrova::host
