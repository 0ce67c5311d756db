/*
 * Runs SQL directly on a SQLite file and returns rows as JSON objects, with the host's error
 * texts. Runs and queries take their statement from a cache keyed by the SQL text, bind it, step
 * it and reset it; exec goes past the cache and may hold several statements. Failures inside a
 * statement travel as StatementFailure until the calling method puts its command's prefix in front
 * and throws DatabaseError. The connection is opened without SQLite's own mutex, so callers must
 * not use it from two threads at once.
 */
#include "app/platform/database/direct_sqlite_connection.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "app/platform/database/database_errors.h"
#include "base/sqlite_session.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

// The host's texts for the same failures.
constexpr const char* kExecFailed = "Desktop SQLite exec failed: ";
constexpr const char* kRunFailed = "Desktop SQLite run failed: ";
constexpr const char* kQueryPrepareFailed = "Desktop SQLite query prepare failed: ";
constexpr const char* kQueryFailed = "Desktop SQLite query failed: ";
constexpr const char* kRowReadFailed = "Desktop SQLite row read failed: ";
constexpr const char* kColumnReadFailed = "Desktop SQLite column read failed: ";
constexpr const char* kParametersNotScalar = "SQLite parameters must be scalar values.";

// The busy time-out a second connection to the same file waits before giving up.
constexpr int kBusyTimeoutMillis = 5000;

// A failure inside one statement, before the command's prefix is put in front of it.
struct StatementFailure {
  std::string text;
};

// The connection's message is more specific than the text of the code, but while the connection
// records no error it would read "not an error". It has to be fetched before another call on the
// connection replaces it.
std::string errorText(sqlite3* db, int code) {
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK)
    return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

// Runs before the statement is prepared and throws without a command prefix. It also lets the last
// branch of bindOne expect text.
void checkScalarParameters(const SqlParams& params) {
  for (const Json& value : params) {
    if (value.is_structured())
      throw DatabaseError(kParametersNotScalar);
  }
}

// SQLite stops reading at a NUL, so a DELETE with one before its WHERE would run on all rows.
void checkNoNul(const std::string& sql) {
  if (sql.find('\0') != std::string::npos)
    throw StatementFailure{"the statement text contains a NUL character"};
}

// Prepares exactly one SQL statement: anything but blanks and comments after the first statement
// is refused, since a second statement would otherwise be ignored without a word.
sqlite3_stmt* prepareOne(sqlite3* db, const std::string& sql) {
  checkNoNul(sql);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long, as the cache in
  // prepared() does.
  const int code = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, &tail);
  if (code != SQLITE_OK)
    throw StatementFailure{errorText(db, code)};
  // Blank text or a lone comment prepares without an error but gives no statement.
  if (statement == nullptr)
    throw StatementFailure{"the statement text holds no SQL statement"};
  const char* end = sql.data() + sql.size();
  // The rest is prepared as a probe and never run. "SELECT 1; -- end" leaves a tail that gives no
  // statement and passes; "SELECT 1; SELECT 2" gives a second one and is refused, as is a tail
  // that does not compile.
  if (tail != nullptr && tail < end) {
    sqlite3_stmt* second = nullptr;
    const int secondCode =
        sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &second, nullptr);
    sqlite3_finalize(second);
    if (secondCode != SQLITE_OK || second != nullptr) {
      sqlite3_finalize(statement);
      throw StatementFailure{"only one SQL statement may be given"};
    }
  }
  return statement;
}

void bindOne(sqlite3_stmt* statement, int index, const Json& value) {
  int code = SQLITE_OK;
  if (value.is_null()) {
    code = sqlite3_bind_null(statement, index);
  } else if (value.is_boolean()) {
    code = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
  } else if (value.is_number_unsigned()) {
    // Tested before the signed form, whose test is true for unsigned values as well. 2^63 - 1 is
    // bound as an integer; 2^63 does not fit and is bound as the double 9223372036854775808.0
    // instead of wrapping to a negative number.
    const uint64_t number = value.get<uint64_t>();
    code = number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? sqlite3_bind_int64(statement, index, static_cast<int64_t>(number))
               : sqlite3_bind_double(statement, index, static_cast<double>(number));
  } else if (value.is_number_integer()) {
    code = sqlite3_bind_int64(statement, index, value.get<int64_t>());
  } else if (value.is_number_float()) {
    code = sqlite3_bind_double(statement, index, value.get<double>());
  } else {
    const std::string& text = value.get_ref<const std::string&>();
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the JSON
    // value staying alive.
    code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  }
  if (code != SQLITE_OK)
    throw StatementFailure{sqlite3_errstr(code)};
}

void bindParameters(sqlite3_stmt* statement, const SqlParams& params) {
  // SQLite counts up to the highest parameter number, not the marks: a statement with ?1 and ?3
  // takes three values, one that uses ?1 twice takes one.
  const int expected = sqlite3_bind_parameter_count(statement);
  if (params.size() != static_cast<size_t>(expected)) {
    throw StatementFailure{"wrong number of parameters: " + std::to_string(params.size()) +
                           " given, the statement takes " + std::to_string(expected)};
  }
  for (int index = 1; index <= expected; ++index)
    bindOne(statement, index, params[static_cast<size_t>(index - 1)]);
}

// One use of a cached statement: reset, with its parameters cleared, however the use ends, so
// that it holds no read transaction open and no value of the last caller.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    // The reset returns the error of the last step once more. The caller has built its message by
    // then, so the result is ignored.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
};

Json columnValue(sqlite3* db, sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Json(static_cast<int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT: {
      const double number = sqlite3_column_double(statement, column);
      // SQLite can hold an infinity, for example from 9e999, but JSON has no such number.
      return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      // Fetched before the length, because the fetch may convert the value and change its byte
      // count.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      if (text == nullptr)
        throw DatabaseError(kColumnReadFailed + std::string(sqlite3_errmsg(db)));
      const std::string_view bytes(text,
                                   static_cast<size_t>(sqlite3_column_bytes(statement, column)));
      return validUtf8PrefixLength(bytes) == bytes.size() ? Json(bytes) : Json(toValidUtf8(bytes));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      // An empty blob also gives a null pointer, so null is an error only with a size above 0. The
      // blob x'01FF' becomes [1, 255].
      if (bytes == nullptr && size > 0)
        throw DatabaseError(kColumnReadFailed + std::string(sqlite3_errmsg(db)));
      Json array = Json::array();
      for (size_t i = 0; i < size; ++i)
        array.push_back(static_cast<uint64_t>(bytes[i]));
      return array;
    }
    default:
      return Json(nullptr);
  }
}

// The row members in ascending byte order of name, each with the column it is read from (the
// later column for duplicate names). Read once the statement has stepped, so that the names are
// those of the statement as it ran.
std::vector<std::pair<std::string, int>> rowMembers(sqlite3* db, sqlite3_stmt* statement) {
  std::map<std::string, int> byName;
  const int count = sqlite3_column_count(statement);
  for (int column = 0; column < count; ++column) {
    const char* name = sqlite3_column_name(statement, column);
    if (name == nullptr)
      throw DatabaseError(kColumnReadFailed + std::string(sqlite3_errmsg(db)));
    // A later column overwrites an earlier one: SELECT 1 AS a, 2 AS a leaves a at column 1, with
    // the value 2.
    byName[toValidUtf8(name)] = column;
  }
  return {byName.begin(), byName.end()};
}

}  // namespace

DirectSqliteConnection::DirectSqliteConnection(const std::filesystem::path& file) {
  configureSqliteProcess();
  const int code =
      sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually gives out a connection even when the open fails. Its message is copied before
    // the close makes it invalid.
    const std::string text = errorText(db_, code);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DatabaseError("Cannot open database " + file.string() + ": " + text);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMillis);
  // Keeps query plans from depending on bound values, which suits cached statements that run with
  // changing parameters.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  // A constructor that throws gets no destructor call, so the connection is closed here. No cached
  // statement exists yet, as doExec does not use the cache.
  try {
    doExec(kSqliteSessionPragmas);
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

DirectSqliteConnection::~DirectSqliteConnection() {
  // Statements go first; one left over would keep the connection open behind sqlite3_close_v2.
  for (const auto& [sql, statement] : recent_)
    sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* DirectSqliteConnection::prepared(const std::string& sql) {
  if (const auto found = byText_.find(sql); found != byText_.end()) {
    // The front of recent_ is the statement used last. splice moves the node without copying it,
    // so the iterators in byText_ stay valid.
    recent_.splice(recent_.begin(), recent_, found->second);
    return found->second->second;
  }
  // owned finalizes the new statement if anything before the release() at the end throws.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(prepareOne(db_, sql),
                                                              sqlite3_finalize);
  // Evicts the statement unused for longest, and only after the prepare, so SQL that fails to
  // compile costs no cached statement. The map entry is erased while the list node that holds its
  // text still exists.
  if (recent_.size() >= kStatementCacheSize) {
    sqlite3_finalize(recent_.back().second);
    byText_.erase(recent_.back().first);
    recent_.pop_back();
  }
  recent_.emplace_front(sql, owned.get());
  try {
    byText_.emplace(sql, recent_.begin());
  } catch (...) {
    // Otherwise the list would keep a pointer that owned is about to finalize.
    recent_.pop_front();
    throw;
  }
  return owned.release();
}

void DirectSqliteConnection::doExec(const std::string& sql) {
  try {
    checkNoNul(sql);
  } catch (const StatementFailure& failure) {
    throw DatabaseError(kExecFailed + failure.text);
  }
  char* message = nullptr;
  // Runs the statements in order and stops at the first failure; those before it are not undone
  // here.
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    // SQLite allocated the message, so it is copied first and then freed with sqlite3_free.
    const std::string text = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw DatabaseError(kExecFailed + text);
  }
}

RunResult DirectSqliteConnection::doRun(const std::string& sql, const SqlParams& params) {
  checkScalarParameters(params);
  try {
    sqlite3_stmt* statement = prepared(sql);
    // A writing statement that returns rows (RETURNING) would write before the row shows that it
    // belongs to a query; refuse it before it runs so that a failure never hides a write.
    if (sqlite3_column_count(statement) > 0 && sqlite3_stmt_readonly(statement) == 0)
      throw StatementFailure{"the statement returns rows; run it as a query"};
    StatementUse use(statement);
    bindParameters(statement, params);
    const int code = sqlite3_step(statement);
    // Read-only statements with columns get this far: a SELECT that finds no row passes, one that
    // finds a row is refused.
    if (code == SQLITE_ROW)
      throw StatementFailure{"the statement returned a row; run it as a query"};
    if (code != SQLITE_DONE)
      throw StatementFailure{errorText(db_, code)};
  } catch (const StatementFailure& failure) {
    throw DatabaseError(kRunFailed + failure.text);
  }
  return RunResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

std::vector<Json> DirectSqliteConnection::doGetAll(const std::string& sql,
                                                   const SqlParams& params) {
  checkScalarParameters(params);
  // Preparing, binding and reading rows have different prefixes, hence the separate try blocks.
  sqlite3_stmt* statement = nullptr;
  try {
    statement = prepared(sql);
  } catch (const StatementFailure& failure) {
    throw DatabaseError(kQueryPrepareFailed + failure.text);
  }
  StatementUse use(statement);
  try {
    bindParameters(statement, params);
  } catch (const StatementFailure& failure) {
    throw DatabaseError(kQueryFailed + failure.text);
  }
  std::vector<Json> rows;
  std::vector<std::pair<std::string, int>> members;
  while (true) {
    const int code = sqlite3_step(statement);
    if (code == SQLITE_DONE)
      break;
    // An error after some rows discards them; the caller gets the whole result or an exception.
    if (code != SQLITE_ROW)
      throw DatabaseError(kRowReadFailed + errorText(db_, code));
    // The names are read at the first row and reused for the rest; an empty result needs none.
    if (rows.empty())
      members = rowMembers(db_, statement);
    Json row = Json::object();
    for (const auto& [name, column] : members)
      row.emplace(name, columnValue(db_, statement, column));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kestrova::app
