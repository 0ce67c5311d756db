/*
 * Runs migration SQL directly on a SQLite connection that the object opens and owns. Scripts go
 * through execute, which discards result rows, while query compiles one statement, binds its
 * parameters, and collects all rows in memory before returning. SQLite failures surface as
 * std::runtime_error carrying the library's message.
 */
#include "app/platform/schema/sqlite_migration_database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace kestrova::app {

namespace {

// The busy time-out a second connection to the same file waits before giving up.
constexpr int kBusyTimeoutMs = 5000;

// Call this straight after the failing call, because the next call on the same connection can
// replace the message.
[[noreturn]] void fail(sqlite3* connection) {
  throw std::runtime_error(sqlite3_errmsg(connection));
}

// Owns one prepared statement for the length of a query. Copying is disabled because two owners
// would finalize the same handle twice.
class Statement {
 public:
  Statement(sqlite3* connection, const std::string& sql) : connection_(connection) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &statement_,
                           &tail) != SQLITE_OK)
      fail(connection);
    // SQLite reports success with a null statement when the text holds only blanks or comments.
    if (statement_ == nullptr)
      throw std::runtime_error("Empty SQL statement");
    // Prepare compiles just the first statement, so the rest would be ignored silently. "SELECT
    // 1;" passes, while "SELECT 1; SELECT 2" throws at the second S. A trailing comment is refused
    // too.
    for (; tail != nullptr && *tail != '\0'; ++tail) {
      if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';')
        throw std::runtime_error("query() takes exactly one SQL statement");
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(statement_, index);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement_, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(statement_, index, *real);
    } else {
      const auto& text = std::get<std::string>(value);
      // TRANSIENT makes SQLite take its own copy, so the string need not outlive the bind. Passing
      // the length keeps embedded zero bytes.
      rc = sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
      fail(connection_);
  }

  // Steps until DONE, so a statement returning no rows still executes and gives an empty vector.
  // An error midway discards the rows already read.
  std::vector<SqlRow> run() {
    std::vector<SqlRow> rows;
    const int columns = sqlite3_column_count(statement_);
    for (;;) {
      const int rc = sqlite3_step(statement_);
      if (rc == SQLITE_DONE)
        return rows;
      if (rc != SQLITE_ROW)
        fail(connection_);
      SqlRow row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int column = 0; column < columns; ++column)
        row.push_back(columnValue(column));
      rows.push_back(std::move(row));
    }
  }

 private:
  SqlValue columnValue(int column) {
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_NULL:
        return std::monostate{};
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
      case SQLITE_FLOAT:
        return sqlite3_column_double(statement_, column);
      default: {
        // Text is fetched before its byte count because the fetch may convert the value and change
        // its length. BLOBs also land here and come back as a string of their bytes; an empty one
        // yields a null pointer, hence the fallback.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return std::string(text == nullptr ? "" : text,
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
      }
    }
  }

  sqlite3* connection_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

SqliteMigrationDatabase::SqliteMigrationDatabase(const std::filesystem::path& file, Mode mode) {
  // Without the CREATE flag a missing file is an error instead of a new empty database.
  const int flags = mode == Mode::ReadWriteExisting ? SQLITE_OPEN_READWRITE
                                                    : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(file.c_str(), &connection_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed
    // here, since the destructor does not run when a constructor throws. The message is copied
    // before the close frees it.
    const std::string message =
        connection_ == nullptr ? sqlite3_errstr(rc) : sqlite3_errmsg(connection_);
    sqlite3_close(connection_);
    throw std::runtime_error("Cannot open database " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(connection_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(connection_, 1);
}

SqliteMigrationDatabase::~SqliteMigrationDatabase() {
  sqlite3_close_v2(connection_);
}

void SqliteMigrationDatabase::execute(const std::string& sql) {
  char* error = nullptr;
  // Runs the statements in order and stops at the first failure. Earlier ones keep their effect
  // unless the caller has opened a transaction and rolls it back.
  if (sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error == nullptr ? sqlite3_errmsg(connection_) : error;
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

std::vector<SqlRow> SqliteMigrationDatabase::query(const std::string& sql,
                                                   const std::vector<SqlValue>& params) {
  Statement statement(connection_, sql);
  // SQLite numbers parameters from 1. A surplus value fails as out of range, while a placeholder
  // given no value reads as NULL.
  for (std::size_t index = 0; index < params.size(); ++index)
    statement.bind(static_cast<int>(index + 1), params[index]);
  return statement.run();
}

bool isNull(const SqlValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

// Strict by design of the check: a real such as 3.0, a numeric text or NULL throws instead of
// being converted.
std::int64_t asInteger(const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value))
    return *integer;
  throw std::runtime_error("Expected an integer SQL value");
}

std::string asText(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value))
    return *text;
  throw std::runtime_error("Expected a text SQL value");
}

}  // namespace kestrova::app
