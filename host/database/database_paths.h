// Database names and where their files live.
//
// A database name is non-empty, made of ASCII letters, digits, "-", "." and "_", does not start
// with "." and does not contain "..". It is the file name itself (no extension added) inside the
// roaming data folder, so no valid name can leave that folder. SQLite keeps the write-ahead log
// and the shared-memory file beside it as name + "-wal" and name + "-shm".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::host {

bool isValidDatabaseName(std::string_view name);

// Throws CommandError("Invalid database name.") for an invalid name.
void checkDatabaseName(std::string_view name);

// The file of a database inside dataFolder. With createFolder, the folder is created with its
// missing parents first. Throws CommandError with the name or folder message.
std::filesystem::path resolveDatabasePath(const std::filesystem::path& dataFolder,
                                          std::string_view name, bool createFolder);

std::filesystem::path walPath(const std::filesystem::path& database);
std::filesystem::path shmPath(const std::filesystem::path& database);

}  // namespace kestrova::host
