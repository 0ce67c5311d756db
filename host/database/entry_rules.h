// The checks and state changes of database entries that several commands share. Call them while
// holding the database lock; each failure throws CommandError and changes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/database/desktop_sqlite_state.h"

namespace kestrova::host {

// The entry of an open database; "Desktop database is not open." otherwise.
DatabaseEntry& openEntry(DatabaseMap& databases, const std::string& name);

// A statement's (or export's) credentials against the entry: a leased entry needs both, equal to
// its generation and token; an unleased entry needs neither.
void checkCredentials(const DatabaseEntry& entry, const std::optional<uint64_t>& generation,
                      const std::optional<std::string>& token);

// What closing requires: no lease and no open SQL transaction.
void checkClosable(const DatabaseEntry& entry);

// Closes the connection and removes the entry; when closing fails the entry stays and
// "Unable to close desktop database: " + reason is thrown.
void closeEntry(DatabaseMap& databases, const std::string& name);

// Opens the file read-write and initialises it (foreign keys on, WAL); failures throw openPrefix
// or initializePrefix + SQLite's text, and leave no connection behind.
std::unique_ptr<SqliteConnection> openDatabaseFile(const std::filesystem::path& path,
                                                   const char* openPrefix,
                                                   const char* initializePrefix);

}  // namespace kestrova::host
