/*
 * Runs domain SQL directly on one SQLite connection. A transaction hands the work a context; each
 * call on it prepares a statement, binds the JSON parameters, steps through the rows as JSON
 * objects and finalizes the statement on leaving scope. SQLite errors become exceptions, which
 * travel up through savepoints and the transaction so that each can undo its part. After-commit
 * effects collect in the context and run once COMMIT has succeeded.
 */
#include "app/domain/store/sqlite_sql_context.h"

#include <sqlite3.h>

#include <stdexcept>

namespace kestrova::app {

namespace {

[[noreturn]] void fail(sqlite3* db) {
  throw std::runtime_error(sqlite3_errmsg(db));
}

void bind(sqlite3* db, sqlite3_stmt* statement, const Json& params) {
  if (!params.is_array())
    throw std::invalid_argument("SQL parameters must be a list");
  // SQLite numbers its parameters from 1, not 0.
  int index = 1;
  for (const Json& value : params) {
    int rc = SQLITE_OK;
    if (value.is_null()) {
      rc = sqlite3_bind_null(statement, index);
    } else if (value.is_boolean()) {
      rc = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
    } else if (value.is_number_integer()) {
      // Integers are tested before general numbers because is_number() is also true for them; the
      // other way round, 5 would be bound as 5.0.
      rc = sqlite3_bind_int64(statement, index, value.get<int64_t>());
    } else if (value.is_number()) {
      rc = sqlite3_bind_double(statement, index, value.get<double>());
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      // The explicit length keeps text with embedded NULs whole, and SQLITE_TRANSIENT makes SQLite
      // take its own copy, so the binding doesn't depend on the JSON value's lifetime.
      rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    } else {
      throw std::invalid_argument("unsupported SQL parameter");
    }
    if (rc != SQLITE_OK)
      fail(db);
    ++index;
  }
}

Json columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                         static_cast<size_t>(sqlite3_column_bytes(statement, column)));
    case SQLITE_NULL:
      return nullptr;
    default:
      throw std::runtime_error("binary columns are not read by domain rules");
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql, const Json& params) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      fail(db);
    bind(db, statement_, params);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Next row, or nullopt when done.
  std::optional<Json> step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_DONE)
      return std::nullopt;
    if (rc != SQLITE_ROW)
      fail(db_);
    Json row = Json::object();
    // Rows are keyed by column name, so when a query returns two columns of the same name the
    // later value replaces the earlier; give them aliases.
    for (int column = 0; column < sqlite3_column_count(statement_); ++column)
      row[sqlite3_column_name(statement_, column)] = columnValue(statement_, column);
    return row;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void execOrThrow(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied first because SQLite allocated it and it has to be freed before the
    // throw.
    const std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

class SqliteContext final : public SqlContext {
 public:
  explicit SqliteContext(sqlite3* db) : db_(db) {}

  SqlRunResult run(const std::string& sql, const Json& params) override {
    Statement statement(db_, sql, params);
    // Stepping to the end makes sure the statement completes, even one that returns rows; those
    // rows are dropped.
    while (statement.step()) {
    }
    return SqlRunResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
  }

  std::optional<Json> first(const std::string& sql, const Json& params) override {
    Statement statement(db_, sql, params);
    return statement.step();
  }

  std::vector<Json> all(const std::string& sql, const Json& params) override {
    Statement statement(db_, sql, params);
    std::vector<Json> rows;
    while (std::optional<Json> row = statement.step())
      rows.push_back(std::move(*row));
    return rows;
  }

  void withSavepoint(const std::function<void(SqlContext&)>& work) override {
    // The counter gives each savepoint of this context its own name, so nested ones become
    // domain_sp_1, then domain_sp_2.
    const std::string name = "domain_sp_" + std::to_string(++savepoints_);
    execOrThrow(db_, "SAVEPOINT " + name);
    try {
      work(*this);
    } catch (...) {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so it must still be released
      // before the exception goes on.
      execOrThrow(db_, "ROLLBACK TO " + name);
      execOrThrow(db_, "RELEASE " + name);
      throw;
    }
    execOrThrow(db_, "RELEASE " + name);
  }

  void afterCommit(std::function<void()> effect) override { effects_.push_back(std::move(effect)); }

  std::vector<std::function<void()>> takeEffects() { return std::move(effects_); }

 private:
  sqlite3* db_;
  int savepoints_ = 0;
  std::vector<std::function<void()>> effects_;
};

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    // SQLite can return a handle even when opening fails. Its error text is read before the close,
    // and the close is needed here because the destructor doesn't run when a constructor throws.
    const std::string text = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error(text);
  }
  exec("PRAGMA foreign_keys = ON;");
}

SqliteDatabase::~SqliteDatabase() {
  sqlite3_close(db_);
}

void SqliteDatabase::exec(const std::string& script) {
  execOrThrow(db_, script);
}

void SqliteDatabase::transaction(const std::function<void(SqlContext&)>& work) {
  // IMMEDIATE takes the write lock at the start rather than at the first write. SQLite refuses a
  // BEGIN inside an open transaction, so calls can't be nested; use withSavepoint for that.
  exec("BEGIN IMMEDIATE");
  SqliteContext context(db_);
  try {
    work(context);
  } catch (...) {
    exec("ROLLBACK");
    throw;
  }
  exec("COMMIT");
  // This runs outside the try block: the data is already committed, so an effect that throws
  // reaches the caller without a rollback, and the effects after it are skipped.
  for (const auto& effect : context.takeEffects())
    effect();
}

}  // namespace kestrova::app
