#include "host/database/database_paths.h"

#include <system_error>

#include "host/core/command.h"
#include "host/database/database_messages.h"

namespace kestrova::host {
namespace messages = database_messages;

namespace {

// Endings of the files that live beside a database: SQLite's side files and the name a
// replacement keeps the old file under. A database so named would share them with another
// database (resetting "shop.db-wal" would delete the live log of "shop.db").
constexpr std::string_view kReservedEndings[] = {"-wal", "-shm", "-journal", kPreservedExtension};

}  // namespace

bool isValidDatabaseName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
    return false;
  for (const std::string_view ending : kReservedEndings) {
    if (name.ends_with(ending))
      return false;
  }
  for (const char c : name) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '.' && c != '_')
      return false;
  }
  return true;
}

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
  return std::filesystem::path(database.string() + "-wal");
}

std::filesystem::path shmPath(const std::filesystem::path& database) {
  return std::filesystem::path(database.string() + "-shm");
}

}  // namespace kestrova::host
