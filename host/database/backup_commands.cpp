// DatabaseHost: backups (export and import), reset and replacement from a staging database.
//
// Export copies the checkpointed main file of an open database to a file the user chooses.
// Import checks a chosen file and copies it to a staging database. Replacement swaps a checked
// staging file into the live database's name so that the name never lacks a live file: the old
// file is first kept under a second name (a hard link), then the staging file is renamed over the
// live name in one atomic step, and only then is the kept file removed.
#include <string_view>
#include <vector>

#include "host/database/database_host.h"
#include "host/database/database_paths.h"
#include "host/database/entry_rules.h"

namespace kestrova::host {
namespace messages = database_messages;
namespace {

constexpr std::string_view kSqliteHeader = "SQLite format 3";

std::vector<DialogFilter> backupFilters() {
  return {DialogFilter{"SQLite database", {"db", "sqlite", "sqlite3"}}};
}

std::filesystem::path selectedPath(const std::filesystem::path& answer) {
  if (answer.empty())
    throw CommandError(std::string(messages::kResolveSelectedPath) + "the path is empty");
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(answer, error);
  if (error)
    throw CommandError(messages::kResolveSelectedPath + error.message());
  return path.lexically_normal();
}

// Under the database lock: the database is open, used without a lease, and its write-ahead log
// is checkpointed into the main file. A checkpoint SQLite reports as blocked fails too, since the
// copy would silently miss committed work.
void checkpointForExport(DatabaseMap& databases, const std::string& name) {
  DatabaseEntry& entry = openEntry(databases, name);
  checkCredentials(entry, std::nullopt, std::nullopt);
  entry.clearLeaseMarkers();
  try {
    entry.connection->checkpoint(SqliteConnection::Checkpoint::Full);
  } catch (const SqliteError& error) {
    throw CommandError(messages::kExportCheckpoint + std::string(error.what()));
  }
}

Json exportAnswer(const std::optional<std::filesystem::path>& path) {
  Json result = Json::object();
  result["path"] = path ? Json(path->string()) : Json(nullptr);
  return result;
}

Json importAnswer(const std::optional<std::filesystem::path>& path) {
  Json result = Json::object();
  result["imported"] = path.has_value();
  result["path"] = path ? Json(path->string()) : Json(nullptr);
  return result;
}

bool sameFile(const std::filesystem::path& left, const std::filesystem::path& right) {
  std::error_code error;
  if (std::filesystem::equivalent(left, right, error))
    return true;
  const auto leftPath = std::filesystem::weakly_canonical(left, error);
  const auto rightPath = std::filesystem::weakly_canonical(right, error);
  return leftPath == rightPath;
}

void checkClosableIfOpen(DatabaseMap& databases, const std::string& name) {
  if (const auto found = databases.find(name); found != databases.end())
    checkClosable(found->second);
}

// A file of the data folder that is removed when the scope ends, unless released (moved into
// place) first.
class ScratchFile {
 public:
  ScratchFile(DatabaseFiles& files, std::filesystem::path path)
      : files_(files), path_(std::move(path)) {}
  ~ScratchFile() {
    if (!released_)
      (void)files_.removeFile(path_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void release() { released_ = true; }

 private:
  DatabaseFiles& files_;
  std::filesystem::path path_;
  bool released_ = false;
};

}  // namespace

void DatabaseHost::checkBackupHeader(const std::filesystem::path& path) {
  std::string header;
  if (const std::error_code error = files_->readPrefix(path, kSqliteHeader.size(), header))
    throw CommandError(messages::kReadBackup + error.message());
  if (header != kSqliteHeader)
    throw CommandError(messages::kNotSqliteBackup);
}

void DatabaseHost::inspectBackup(const std::filesystem::path& path, BackupSource source) {
  std::unique_ptr<SqliteConnection> connection;
  try {
    connection = SqliteConnection::openForInspection(
        path, source == BackupSource::PrivateCopy ? SqliteConnection::Inspection::MainFileOnly
                                                  : SqliteConnection::Inspection::WithLog);
  } catch (const SqliteError& error) {
    throw CommandError(messages::kOpenBackup + std::string(error.what()));
  }
  const auto inspect = [&](const std::string& sql) {
    try {
      return connection->queryInteger(sql);
    } catch (const SqliteError& error) {
      throw CommandError(messages::kInspectBackup + std::string(error.what()));
    }
  };
  if (inspect(
          "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'app_settings'") == 0)
    throw CommandError(messages::kNotOurBackup);
  // A damaged file is never put where a workspace opens it, whatever its caller checked. The
  // check reports what it found and may then stop on the damage itself.
  try {
    if (connection->queryInteger(
            "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'") != 0)
      throw CommandError(messages::kBackupIntegrityFailed);
  } catch (const SqliteError& error) {
    if (!error.corrupt())
      throw CommandError(messages::kInspectBackup + std::string(error.what()));
    throw CommandError(messages::kBackupIntegrityFailed);
  }
  // Rows pointing at missing rows are only refused when the staging database is swapped in: the
  // migrations its preparation runs come first.
  if (source == BackupSource::StagingDatabase &&
      inspect("SELECT COUNT(*) FROM pragma_foreign_key_check") != 0)
    throw CommandError(messages::kBackupBrokenRelationships);
}

void DatabaseHost::checkNotInUse(const DatabaseMap& databases,
                                 const std::filesystem::path& target) const {
  // Replacing an open database's file (or a side file, or the folder lock) under its connection
  // would lose whatever is written next.
  std::vector<std::filesystem::path> used = {dataFolder_ / kDataFolderLockFileName};
  for (const auto& [name, entry] : databases) {
    const std::filesystem::path database = dataFolder_ / name;
    used.insert(used.end(), {database, walPath(database), shmPath(database)});
  }
  for (const auto& path : used) {
    if (sameFile(target, path)) {
      throw CommandError(messages::kSaveBackupTo + target.string() + ": " + messages::kTargetInUse);
    }
  }
}

void DatabaseHost::removeSidecars(const std::filesystem::path& database) {
  for (const auto& sidecar : {walPath(database), shmPath(database)}) {
    if (const std::error_code error = files_->removeFile(sidecar)) {
      throw CommandError(messages::kRemoveSidecar + sidecar.string() + ": " + error.message());
    }
  }
}

void DatabaseHost::checkpointForReplacement(const std::filesystem::path& database) {
  std::unique_ptr<SqliteConnection> connection;
  try {
    connection = SqliteConnection::openReadWrite(database);
  } catch (const SqliteError& error) {
    throw CommandError(messages::kPrepareReplacement + std::string(error.what()));
  }
  try {
    connection->checkpoint(SqliteConnection::Checkpoint::Truncate);
  } catch (const SqliteError& error) {
    if (error.busy())
      throw CommandError(messages::kReplacementBusy);
    throw CommandError(messages::kCheckpointReplacement + std::string(error.what()));
  }
}

Json DatabaseHost::exportBackup(const std::string& name, const std::string& suggestedFileName) {
  const std::filesystem::path path = claimedPath(name);
  state_.withDatabases([&](DatabaseMap& databases) { checkpointForExport(databases, name); });

  // The dialog is open without the lock, so other database commands go on meanwhile.
  FileDialogRequest dialog;
  dialog.kind = FileDialogRequest::Kind::Save;
  dialog.title = "Export database backup";
  dialog.suggestedFileName = suggestedFileName;
  dialog.filters = backupFilters();
  const auto answer = dialogs_->ask(dialog);
  if (!answer)
    return exportAnswer(std::nullopt);
  const std::filesystem::path target = selectedPath(*answer);

  state_.withDatabases([&](DatabaseMap& databases) {
    // Checkpointed again: whatever was committed while the dialog was open is in the copy too.
    checkpointForExport(databases, name);
    checkNotInUse(databases, target);
    if (const std::error_code error = files_->copyFile(path, target)) {
      throw CommandError(messages::kSaveBackupTo + target.string() + ": " + error.message());
    }
  });
  return exportAnswer(target);
}

Json DatabaseHost::importBackup(const std::string& stagingName) {
  claimFolder(stagingName);
  state_.withDatabases(
      [&](DatabaseMap& databases) { checkClosableIfOpen(databases, stagingName); });

  FileDialogRequest dialog;
  dialog.kind = FileDialogRequest::Kind::Open;
  dialog.title = "Import database backup";
  dialog.filters = backupFilters();
  const auto answer = dialogs_->ask(dialog);
  if (!answer)
    return importAnswer(std::nullopt);
  const std::filesystem::path chosen = selectedPath(*answer);
  checkBackupHeader(chosen);

  // The chosen file is copied first and only the private copy is inspected and moved into
  // place: SQLite never opens the user's file, and what was checked is what is installed even
  // if the file changes meanwhile.
  const std::filesystem::path path = claimedPath(stagingName);
  ScratchFile copy(*files_, scratchPathBeside(path));
  if (const std::error_code error = files_->copyFile(chosen, copy.path()))
    throw CommandError(messages::kReadBackup + error.message());
  checkBackupHeader(copy.path());
  inspectBackup(copy.path(), BackupSource::PrivateCopy);

  state_.withDatabases([&](DatabaseMap& databases) {
    checkClosableIfOpen(databases, stagingName);
    closeEntry(databases, stagingName);
    removeSidecars(path);
    if (const std::error_code error = files_->rename(copy.path(), path))
      throw CommandError(messages::kReplaceDatabase + path.string() + ": " + error.message());
    copy.release();
    removeSidecars(path);
    DatabaseEntry entry;
    entry.connection =
        openDatabaseFile(path, messages::kReopenImported, messages::kInitializeImported);
    entry.generation = state_.takeGeneration();
    databases.emplace(stagingName, std::move(entry));
  });
  return importAnswer(path);
}

void DatabaseHost::replaceFromStaged(const std::string& name, const std::string& stagingName) {
  checkDatabaseName(name);
  checkDatabaseName(stagingName);
  if (stagingName == name || !std::string_view(stagingName).starts_with(kStagingPrefix))
    throw CommandError(messages::kInvalidReplacement);
  const std::filesystem::path livePath = claimedPath(name);
  const std::filesystem::path stagingPath = claimedPath(stagingName);
  // No database name ends in the preserved extension, so this is neither of the two files.
  const std::filesystem::path preserved =
      std::filesystem::path(stagingPath).replace_extension(kPreservedExtension);

  // The lock is held to the end, so nothing reopens either database in between.
  state_.withDatabases([&](DatabaseMap& databases) {
    checkClosableIfOpen(databases, name);
    checkClosableIfOpen(databases, stagingName);
    checkBackupHeader(stagingPath);
    inspectBackup(stagingPath, BackupSource::StagingDatabase);
    closeEntry(databases, name);
    closeEntry(databases, stagingName);
    checkpointForReplacement(livePath);
    checkpointForReplacement(stagingPath);
    removeSidecars(livePath);
    removeSidecars(stagingPath);

    if (const std::error_code error = files_->keepAs(livePath, preserved))
      throw CommandError(messages::kPreserveCurrent + error.message());
    const std::error_code swapError = files_->rename(stagingPath, livePath);
    if (!swapError) {
      (void)files_->removeFile(preserved);
      return;
    }
    // The rename is atomic, so the live file is normally still in place; if it is gone, the
    // kept file goes back under its name.
    if (files_->exists(livePath)) {
      (void)files_->removeFile(preserved);
      throw CommandError(messages::kReplaceFailed + swapError.message());
    }
    if (const std::error_code restoreError = files_->rename(preserved, livePath)) {
      throw CommandError(messages::kImportFailed + swapError.message() +
                         messages::kOriginalRetainedAt + preserved.string() + ": " +
                         restoreError.message());
    }
    throw CommandError(messages::kReplaceFailed + swapError.message());
  });
}

void DatabaseHost::reset(const std::string& name) {
  const std::filesystem::path path = claimedPath(name);
  state_.withDatabases([&](DatabaseMap& databases) {
    checkClosableIfOpen(databases, name);
    closeEntry(databases, name);
    // The side files go first: a write-ahead log left beside a later file of the same name
    // would be replayed into it.
    removeSidecars(path);
    if (const std::error_code error = files_->removeFile(path))
      throw CommandError(messages::kResetDatabase + error.message());
  });
}

}  // namespace kestrova::host
