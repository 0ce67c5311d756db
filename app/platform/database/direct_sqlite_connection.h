// A database file opened directly with SQLite, for tools, benchmarks and tests that work on a
// file outside the host. It answers exactly as the host's database commands do, so code tested on
// it behaves the same in the application:
//
//   - opened (created when missing) with foreign keys on and write-ahead logging;
//   - parameters bind positionally with the host's mapping (null, booleans as 1/0, integers,
//     numbers, strings; an array or object is refused with "SQLite parameters must be scalar
//     values."), and their number must equal the statement's;
//   - one statement per run or query (anything but blanks and comments after it is refused);
//   - rows are JSON objects whose members are the columns in ascending byte order of their names;
//     of two columns with the same name the later one's value is kept. INTEGER → integer, REAL →
//     number (non-finite → null), TEXT → string (invalid UTF-8 replaced by U+FFFD), BLOB → array
//     of byte values;
//   - runAsync refuses a statement that returns rows ("run it as a query");
//   - execAsync runs a batch of statements without parameters (migrations send their own BEGIN,
//     COMMIT and ROLLBACK through it);
//   - prepared statements are kept for reuse (the most recently used ones), as the host keeps
//     them, so that tools and benchmarks on this connection cost what the application costs.
//
// Failures throw DatabaseError with the host's text for the same failure. Not thread-safe: one
// thread at a time (DirectDatabase serialises its users through a TransactionCoordinator).
#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/platform/database/sql_types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova::app {

class DirectSqliteConnection final : public SqlDatabase {
 public:
  // Opens (creating when missing) the file. Throws DatabaseError when it cannot be opened.
  explicit DirectSqliteConnection(const std::filesystem::path& file);
  ~DirectSqliteConnection() override;
  DirectSqliteConnection(const DirectSqliteConnection&) = delete;
  DirectSqliteConnection& operator=(const DirectSqliteConnection&) = delete;

 protected:
  void doExec(const std::string& sql) override;
  RunResult doRun(const std::string& sql, const SqlParams& params) override;
  std::vector<Json> doGetAll(const std::string& sql, const SqlParams& params) override;

 private:
  static constexpr std::size_t kStatementCacheSize = 128;

  // The statement of the text, prepared once and kept; throws StatementFailure (internal).
  sqlite3_stmt* prepared(const std::string& sql);

  sqlite3* db_ = nullptr;
  // Kept statements, most recently used first, and the same by text.
  std::list<std::pair<std::string, sqlite3_stmt*>> recent_;
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator>
      byText_;
};

}  // namespace kestrova::app
