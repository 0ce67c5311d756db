// One SQLite connection with its prepared-statement cache.
//
// The connection is opened without SQLite's own mutex: its owner must make sure one thread at a
// time uses it (the database lock does, see desktop_sqlite_state.h). Failures throw SqliteError
// carrying SQLite's own error text; callers put their command's prefix in front of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova::host {

class SqliteError : public std::runtime_error {
 public:
  explicit SqliteError(const std::string& text, int code = 1)
      : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }                 // SQLite's (extended) result code
  bool busy() const { return (code_ & 0xff) == 5; }  // SQLITE_BUSY or one of its extended codes
  // SQLITE_CORRUPT or SQLITE_NOTADB (or an extended code of either): the file is damaged.
  bool corrupt() const { return (code_ & 0xff) == 11 || (code_ & 0xff) == 26; }

 private:
  int code_;
};

class SqliteConnection {
 public:
  // Read-write, creating a missing file, URI names allowed, no SQLite mutex, busy time-out
  // 5000 ms, extended result codes on.
  static std::unique_ptr<SqliteConnection> openReadWrite(const std::filesystem::path& path);
  // Read-only, for checking a database file that came from outside. Only its structure is read
  // (the schema table, integrity and foreign-key checks): triggers and views are switched off,
  // defensive mode is on, no extension can be loaded, and the connection has no functions beyond
  // SQLite's built-in ones. With those the file's schema is trusted, so that indexes over
  // built-in expressions (json_extract, which every workspace has) can be checked. MainFileOnly
  // reads exactly the main file's bytes as immutable (no locks, no side files created beside
  // it); WithLog reads the database as its other connections see it, write-ahead log included.
  enum class Inspection { MainFileOnly, WithLog };
  static std::unique_ptr<SqliteConnection> openForInspection(const std::filesystem::path& path,
                                                             Inspection view);

  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs any number of statements without parameters, discarding their rows.
  void execBatch(const std::string& sql);

  // A prepared statement for exactly one SQL statement, from the cache or newly prepared (and
  // cached). Empty text, text with a NUL character or with a second statement after the first
  // fails. The statement stays owned by the cache; use it through a StatementUse.
  sqlite3_stmt* prepareCached(const std::string& sql);

  // The first column of the first row of a statement without parameters (0 when it gives no
  // row).
  int64_t queryInteger(const std::string& sql);

  // Checkpoints the write-ahead log (a database not in WAL mode has nothing to do). A checkpoint
  // that SQLite reports as blocked throws SqliteError with code SQLITE_BUSY (5).
  enum class Checkpoint { Full, Truncate };
  void checkpoint(Checkpoint mode);

  // True while an SQL transaction is open (the connection is not in autocommit mode).
  bool inTransaction() const;
  int64_t changes() const;
  int64_t lastInsertRowId() const;
  std::string lastErrorText() const;
  sqlite3* handle() const { return db_; }

  // Empties the statement cache and closes. On failure the text is returned and the connection
  // stays open (and usable); after success only the destructor may be called.
  std::optional<std::string> close();

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  void finalizeCache();

  static constexpr size_t kCacheCapacity = 128;
  sqlite3* db_;
  // Least recently used statements at the back.
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator>
      cache_;
};

// Resets a cached statement and clears its bindings when the use ends, so that it holds no read
// transaction and no pointer into the caller's parameters.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse();
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
};

}  // namespace kestrova::host
