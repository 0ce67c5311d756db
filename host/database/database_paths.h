// Database names and where their files live.
//
// A database name is non-empty, made of ASCII letters, digits, "-", "." and "_", does not start
// with "." and does not contain "..". It is the file name itself (no extension added) inside the
// roaming data folder, so no valid name can leave that folder. SQLite keeps the write-ahead log
// and the shared-memory file beside it as name + "-wal" and name + "-shm" (a rollback journal as
// name + "-journal"), and a replacement keeps the old file under a name ending in ".previous";
// names with those endings are refused, so that no database names another one's files. The
// host's own lock and scratch files begin with ".", which no database name does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/database_name.h"

namespace kestrova::host {

// Staging databases (the copies a backup is imported into) have names beginning with this.
inline constexpr std::string_view kStagingPrefix = "import-";
// The extension of the name a replacement keeps the old database file under.
inline constexpr std::string_view kPreservedExtension = kPreservedDatabaseExtension;

// Throws CommandError("Invalid database name.") for an invalid name.
void checkDatabaseName(std::string_view name);

// The file of a database inside dataFolder. With createFolder, the folder is created with its
// missing parents first. Throws CommandError with the name or folder message.
std::filesystem::path resolveDatabasePath(const std::filesystem::path& dataFolder,
                                          std::string_view name, bool createFolder);

std::filesystem::path walPath(const std::filesystem::path& database);
std::filesystem::path shmPath(const std::filesystem::path& database);

}  // namespace kestrova::host
