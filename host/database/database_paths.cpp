/*
 * Turns a database name into a file path inside the data folder and derives the paths of SQLite's
 * side files from it. The name is checked before any path is built, and the folder is created just
 * on request.
 */
#include "host/database/database_paths.h"

#include <system_error>

#include "host/core/command.h"
#include "host/database/database_messages.h"

namespace kestrova::host {
namespace messages = database_messages;

void checkDatabaseName(std::string_view name) {
  if (!isValidDatabaseName(name))
    throw CommandError(messages::kInvalidName);
}

std::filesystem::path resolveDatabasePath(const std::filesystem::path& dataFolder,
                                          std::string_view name, bool createFolder) {
  checkDatabaseName(name);
  if (dataFolder.empty()) {
    throw CommandError(std::string(messages::kResolveDataDirectory) +
                       "the application data folder is not set");
  }
  // Joining with an absolute path would replace the folder, so the name check has to come first.
  // Folder "data" and name "app.db" give "data/app.db".
  const std::filesystem::path path = dataFolder / std::string(name);
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty())
    throw CommandError(messages::kNoDataDirectory);
  if (createFolder) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
      throw CommandError(messages::kCreateDataDirectory + error.message());
  }
  return path;
}

std::filesystem::path walPath(const std::filesystem::path& database) {
  // The ending is appended to the whole name, not swapped for the extension: "app.db" becomes
  // "app.db-wal".
  return std::filesystem::path(database.string() + "-wal");
}

std::filesystem::path shmPath(const std::filesystem::path& database) {
  return std::filesystem::path(database.string() + "-shm");
}

}  // namespace kestrova::host
