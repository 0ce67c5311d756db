/*
 * Looks up, checks, closes and opens database entries for the commands, turning SQLite failures
 * into CommandError. The checks change nothing, so a command can run them first and alter the
 * entry after they pass.
 */
#include "host/database/entry_rules.h"

#include "base/sqlite_session.h"

namespace kestrova::host {
namespace messages = database_messages;

DatabaseEntry& openEntry(DatabaseMap& databases, const std::string& name) {
  const auto found = databases.find(name);
  if (found == databases.end())
    throw CommandError(messages::kNotOpen);
  // The reference points into the map and stays good while other entries come and go, but dangles
  // once closeEntry erases this one.
  return found->second;
}

void checkCredentials(const DatabaseEntry& entry, const std::optional<uint64_t>& generation,
                      const std::optional<std::string>& token) {
  if (entry.lease) {
    // The two presence tests come first because reading an empty optional is undefined. With
    // generation 3 and token "t", the pair 3 and "t" passes, while 2 and "t" is refused.
    if (!generation || !token || *generation != entry.generation || *token != entry.lease->token)
      throw CommandError(messages::kLeasedByAnother);
  } else if (generation || token) {
    throw CommandError(messages::kLeaseExpired);
  }
}

void checkClosable(const DatabaseEntry& entry) {
  if (entry.lease)
    throw CommandError(messages::kLeasedByAnother);
  if (entry.connection->inTransaction())
    throw CommandError(messages::kOpenTransaction);
}

void closeEntry(DatabaseMap& databases, const std::string& name) {
  const auto found = databases.find(name);
  if (found == databases.end())
    return;
  // The entry is erased after the close succeeds, so a failed close leaves it in the map for
  // another try.
  if (const auto failure = found->second.connection->close())
    throw CommandError(messages::kCloseFailed + *failure);
  databases.erase(found);
}

std::unique_ptr<SqliteConnection> openDatabaseFile(const std::filesystem::path& path,
                                                   const char* openPrefix,
                                                   const char* initializePrefix) {
  std::unique_ptr<SqliteConnection> connection;
  try {
    connection = SqliteConnection::openReadWrite(path);
  } catch (const SqliteError& error) {
    throw CommandError(openPrefix + std::string(error.what()));
  }
  try {
    connection->execBatch(kSqliteSessionPragmas);
  } catch (const SqliteError& error) {
    // Throwing here destroys the local unique_ptr, so the half-prepared connection does not
    // outlive the call.
    throw CommandError(initializePrefix + std::string(error.what()));
  }
  return connection;
}

}  // namespace kestrova::host
