/*
 * Wraps SQLite's C interface so that destructors free its handles and failed calls surface as
 * exceptions. A connection hands out statements that share its raw handle; each is bound, stepped
 * and read by column, then reset for another round. A transaction is a scope around such work:
 * leaving it without a commit undoes the changes.
 */
#include "host/printing/store_connection.h"

#include <sqlite3.h>

#include <utility>

#include "base/sqlite_session.h"

namespace kestrova::host {
namespace {

// With a connection, the code and message come from its last error and the code argument is
// unused.
[[noreturn]] void failWith(sqlite3* db, int code) {
  const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  throw StoreError(extended, message);
}

}  // namespace

// SQLite reports a duplicate primary key under its own extended code, so both are tested. Other
// constraints, such as NOT NULL, do not count.
bool StoreError::isUniqueConstraint() const {
  return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

StoreConnection::StoreConnection(const std::filesystem::path& file) {
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  configureSqliteProcess();
  const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle that must be closed here, as the destructor does not
    // run when the constructor throws. The message is copied first because closing frees it.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw StoreError(rc, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Each command opens and closes its own connection: a checkpoint on every close would cost a
  // file sync per command. The write-ahead log is durable as it is and is checkpointed as it grows.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// With statements still open, close_v2 defers the real close until the last one is finalized.
StoreConnection::~StoreConnection() {
  sqlite3_close_v2(db_);
}

void StoreConnection::setBusyTimeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK)
    failWith(db_, rc);
}

void StoreConnection::execute(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    failWith(db_, rc);
}

// Compiles only the first statement in the text; batches go through execute. The length is passed,
// so the view needs no terminating zero.
StoreStatement StoreConnection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK)
    failWith(db_, rc);
  return StoreStatement(db_, statement);
}

int64_t StoreConnection::changes() const {
  return sqlite3_changes64(db_);
}

// The source keeps a null statement, which its destructor can finalize without effect.
StoreStatement::StoreStatement(StoreStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

StoreStatement::~StoreStatement() {
  sqlite3_finalize(statement_);
}

void StoreStatement::fail(int code) const {
  failWith(db_, code);
}

StoreStatement& StoreStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go once bind returns.
  const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK)
    fail(rc);
  return *this;
}

StoreStatement& StoreStatement::bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK)
    fail(rc);
  return *this;
}

StoreStatement& StoreStatement::bindOptional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

StoreStatement& StoreStatement::bindNull(int index) {
  const int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK)
    fail(rc);
  return *this;
}

bool StoreStatement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW)
    return true;
  if (rc == SQLITE_DONE)
    return false;
  // Ends the failed run; SQLite keeps the step's error through this reset, so fail still reports
  // it.
  sqlite3_reset(statement_);
  fail(rc);
}

void StoreStatement::run() {
  while (step()) {
  }
}

// Bindings are cleared too, so parameters not bound again are null in the next run.
void StoreStatement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool StoreStatement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string StoreStatement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // Asked after the text, since fetching it may convert the value and change its size.
  const int size = sqlite3_column_bytes(statement_, column);
  return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(size));
}

int64_t StoreStatement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

StoreTransaction::StoreTransaction(StoreConnection& connection) : connection_(connection) {
  // Takes the write lock at once, so a competing writer shows up here and not halfway through the
  // work.
  connection_.execute("BEGIN IMMEDIATE");
}

StoreTransaction::~StoreTransaction() {
  if (open_) {
    try {
      connection_.execute("ROLLBACK");
    } catch (const StoreError&) {
      // The transaction is gone already (SQLite rolls back on some errors by itself).
    }
  }
}

void StoreTransaction::commit() {
  connection_.execute("COMMIT");
  // Reached only when COMMIT succeeded; otherwise the destructor still rolls back.
  open_ = false;
}

void StoreTransaction::rollback() {
  // Cleared first, so a failing ROLLBACK is not tried again by the destructor.
  open_ = false;
  connection_.execute("ROLLBACK");
}

}  // namespace kestrova::host
