#include "host/database/sqlite_connection.h"

#include <sqlite3.h>

#include <utility>

#include "base/sqlite_session.h"

namespace kestrova::host {
namespace {

constexpr int kBusyTimeoutMillis = 5000;

// Falls back to the general text for the code when there is no handle (opening ran out of memory)
// or the handle has recorded no error.
std::string errorText(sqlite3* db, int code) {
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK)
    return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

std::unique_ptr<sqlite3, int (*)(sqlite3*)> openHandle(const std::filesystem::path& path,
                                                       int flags) {
  configureSqliteProcess();
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before the code is
  // checked and the throw below closes it.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (code != SQLITE_OK)
    throw SqliteError(errorText(raw, code), code);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMillis);
  return db;
}

// A "file:" URI naming the path and opening it as immutable: every byte outside the unreserved
// characters is percent-encoded, so the path cannot add or change options.
std::filesystem::path immutableUri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::openReadWrite(
    const std::filesystem::path& path) {
  auto db = openHandle(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  // Keeps query plans independent of the bound values, so a cached statement behaves alike for all
  // its parameters.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db.release()));
}

std::unique_ptr<SqliteConnection> SqliteConnection::openForInspection(
    const std::filesystem::path& path, Inspection view) {
  // The URI is made here from the path alone, so nothing of the file's name can add options.
  const bool immutable = view == Inspection::MainFileOnly;
  const std::filesystem::path location = immutable ? immutableUri(path) : path;
  auto db = openHandle(
      location, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0));
  // Set before the schema is first read (at the first statement). Each must take: a connection
  // that kept a default could run what the file holds.
  const std::pair<int, int> settings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1},
  };
  for (const auto& [option, value] : settings) {
    int now = -1;
    if (sqlite3_db_config(db.get(), option, value, &now) != SQLITE_OK || now != value)
      throw SqliteError("the inspection connection could not be restricted");
  }
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db.release()));
}

SqliteConnection::~SqliteConnection() {
  if (db_ != nullptr) {
    finalizeCache();
    sqlite3_close_v2(db_);
  }
}

void SqliteConnection::execBatch(const std::string& sql) {
  // sqlite3_exec stops at the first NUL, so the rest of the text would be dropped silently.
  if (sql.find('\0') != std::string::npos)
    throw SqliteError("the statement text contains a NUL character");
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw SqliteError(text, code);
  }
}

sqlite3_stmt* SqliteConnection::prepareCached(const std::string& sql) {
  if (const auto found = cache_.find(sql); found != cache_.end()) {
    // splice moves the node without invalidating iterators, so the one stored in cache_ stays
    // correct.
    lru_.splice(lru_.begin(), lru_, found->second);
    return found->second->second;
  }
  if (sql.find('\0') != std::string::npos)
    throw SqliteError("the statement text contains a NUL character");

  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &statement, &tail);
  if (code != SQLITE_OK)
    throw SqliteError(errorText(db_, code), code);
  // Empty or comment-only text prepares with SQLITE_OK but yields no statement.
  if (statement == nullptr)
    throw SqliteError("the statement text holds no SQL statement");
  // Finalized here until the cache holds it (a statement left unfinalized keeps the connection
  // from closing), also when storing it runs out of memory.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
  // Whatever follows the first statement must be blank or comments: a second statement would
  // otherwise be ignored without a word.
  const char* end = sql.data() + sql.size();
  // "SELECT 1; -- done" passes, as its tail prepares to nothing; "SELECT 1; SELECT 2" yields a
  // second statement and is refused, as is a tail that does not parse.
  if (tail != nullptr && tail < end) {
    sqlite3_stmt* second = nullptr;
    code = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &second, nullptr);
    sqlite3_finalize(second);
    if (code != SQLITE_OK || second != nullptr)
      throw SqliteError("only one SQL statement may be given");
  }

  // With 128 entries held, the next new text evicts the back one. Its pointer is dead from then
  // on, so callers must not keep a statement across later prepareCached calls. The map entry goes
  // first because its key is read from the list node.
  if (lru_.size() >= kCacheCapacity) {
    sqlite3_finalize(lru_.back().second);
    cache_.erase(lru_.back().first);
    lru_.pop_back();
  }
  lru_.emplace_front(sql, statement);
  try {
    cache_.emplace(sql, lru_.begin());
  } catch (...) {
    lru_.pop_front();
    throw;
  }
  return owned.release();
}

int64_t SqliteConnection::queryInteger(const std::string& sql) {
  sqlite3_stmt* statement = prepareCached(sql);
  StatementUse use(statement);
  const int code = sqlite3_step(statement);
  // The value is read before the StatementUse resets the statement; a NULL column reads as 0.
  if (code == SQLITE_ROW)
    return sqlite3_column_int64(statement, 0);
  if (code != SQLITE_DONE)
    throw SqliteError(errorText(db_, code), code);
  return 0;
}

void SqliteConnection::checkpoint(Checkpoint mode) {
  // The null name checkpoints every attached database.
  const int code = sqlite3_wal_checkpoint_v2(
      db_, nullptr, mode == Checkpoint::Full ? SQLITE_CHECKPOINT_FULL : SQLITE_CHECKPOINT_TRUNCATE,
      nullptr, nullptr);
  if (code != SQLITE_OK)
    throw SqliteError(errorText(db_, code), code);
}

bool SqliteConnection::inTransaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

int64_t SqliteConnection::changes() const {
  return sqlite3_changes64(db_);
}

int64_t SqliteConnection::lastInsertRowId() const {
  return sqlite3_last_insert_rowid(db_);
}

std::string SqliteConnection::lastErrorText() const {
  return sqlite3_errmsg(db_);
}

void SqliteConnection::finalizeCache() {
  for (auto& [sql, statement] : lru_)
    sqlite3_finalize(statement);
  lru_.clear();
  cache_.clear();
}

// sqlite3_close refuses while a statement is still open, whereas sqlite3_close_v2 would report
// success and defer the closing. The cache is emptied even when this fails, so later calls prepare
// their statements anew.
std::optional<std::string> SqliteConnection::close() {
  finalizeCache();
  const int code = sqlite3_close(db_);
  if (code != SQLITE_OK)
    return errorText(db_, code);
  db_ = nullptr;
  return std::nullopt;
}

StatementUse::~StatementUse() {
  // sqlite3_reset repeats the error of the last step, which the caller has already handled, so its
  // result is ignored.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

}  // namespace kestrova::host
