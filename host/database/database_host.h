// The local database host: every database command's body, on one DesktopSqliteState.
//
// Databases are SQLite files named by their database name inside the data folder (see
// database_paths.h). The statement, lease, reset and replacement bodies hold the database lock
// for their whole work; export and import release it while their dialog is open. Every failure
// throws CommandError with the command's fixed text and leaves the state as the command's rules
// say (database_messages.h holds the texts).
//
// The first command that touches the data folder claims it for this process (data_folder_lock.h);
// while another process owns the folder every such command fails with the folder message.
//
// Thread-safe. Destroying the host closes every connection (rolling back open transactions) and
// lets go of the data folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "host/core/file_dialogs.h"
#include "host/database/data_folder_lock.h"
#include "host/database/database_files.h"
#include "host/database/desktop_sqlite_state.h"
#include "host/database/running_queries.h"

namespace kestrova::host {

struct SqlRequest {
  std::string databaseName;
  std::string statement;
  const Json* params = nullptr;  // the "params" array, or nullptr for none
  std::optional<uint64_t> connectionGeneration;
  std::optional<std::string> leaseToken;
};

struct LeaseAttempt {  // AcquireLeaseRequest and FencedCloseRequest
  std::string databaseName;
  uint64_t connectionGeneration = 0;
  uint64_t leaseEpoch = 0;
  std::string requestId;
};

struct LeaseCredentials {  // LeaseRequest
  std::string databaseName;
  uint64_t connectionGeneration = 0;
  std::string leaseToken;
};

struct LeaseRecovery {  // RecoveryRequest
  LeaseCredentials credentials;
  std::string recoveryRequestId;
};

class DatabaseHost {
 public:
  // files: the file operations of backups, reset and replacement (RealDatabaseFiles when null).
  DatabaseHost(std::filesystem::path dataFolder, std::shared_ptr<FileDialogs> dialogs,
               std::shared_ptr<DatabaseFiles> files = nullptr);
  ~DatabaseHost();
  DatabaseHost(const DatabaseHost&) = delete;
  DatabaseHost& operator=(const DatabaseHost&) = delete;

  // Opening, closing and statements.
  bool exists(const std::string& name);
  std::string open(const std::string& name);
  void close(const std::string& name);
  void exec(const SqlRequest& request);
  Json run(const SqlRequest& request);
  Json query(const SqlRequest& request);
  // Stops the read-only query running on the database now (see RunningQueries); false when none
  // runs. Takes no database lock, so it answers while the query holds it.
  bool interruptQuery(const std::string& name);

  // Leases. Results are the response records of the commands.
  Json prepareLease(const std::string& name);
  Json acquireLease(const LeaseAttempt& attempt);
  Json reconcileLease(const LeaseAttempt& attempt);
  void releaseLease(const LeaseCredentials& credentials);
  Json closeIfGeneration(const LeaseAttempt& attempt);
  Json recoverLease(const LeaseRecovery& recovery);

  // Backups, reset and replacement. Export and import ask the file dialogs.
  Json exportBackup(const std::string& name, const std::string& suggestedFileName);
  Json importBackup(const std::string& stagingName);
  void replaceFromStaged(const std::string& name, const std::string& stagingName);
  void reset(const std::string& name);

 private:
  // Checks the name and claims the data folder for this process (once).
  void claimFolder(const std::string& name);
  // The same, then resolves the database's path, creating the folder.
  std::filesystem::path claimedPath(const std::string& name);
  // Refuses a file that does not begin with SQLite's header (read and header messages).
  void checkBackupHeader(const std::filesystem::path& path);
  // Refuses a database that is not a backup of ours or fails SQLite's integrity check; a staging
  // database also when a row points at a missing row. A private copy of a chosen file is read as
  // immutable (exactly its bytes, no side files); a staging database with its write-ahead log,
  // as its connection sees it. Nothing in the file is run (see openForInspection).
  enum class BackupSource { PrivateCopy, StagingDatabase };
  void inspectBackup(const std::filesystem::path& path, BackupSource source);
  // Refuses an export target that is a file the host is using.
  void checkNotInUse(const DatabaseMap& databases, const std::filesystem::path& target) const;
  void removeSidecars(const std::filesystem::path& database);
  void checkpointForReplacement(const std::filesystem::path& database);

  const std::filesystem::path dataFolder_;
  const std::shared_ptr<FileDialogs> dialogs_;
  const std::shared_ptr<DatabaseFiles> files_;
  std::mutex folderMutex_;
  std::atomic<bool> folderClaimed_{false};
  std::shared_ptr<DataFolderLock> folderLock_;
  // Declared after the folder lock: connections close before the folder is let go.
  DesktopSqliteState state_;
  RunningQueries runningQueries_;
};

}  // namespace kestrova::host
