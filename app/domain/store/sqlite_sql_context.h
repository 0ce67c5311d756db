// SqlContext over one SQLite connection: a transaction of its own (BEGIN IMMEDIATE … COMMIT) with
// real savepoints. Used by tests and tools that own a database file directly; the application
// reaches its databases through the platform's transaction contexts instead.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/domain/store/sql_context.h"

struct sqlite3;

namespace kestrova::app {

class SqliteDatabase {
 public:
  // Opens (creating) the file with foreign keys on. Throws std::runtime_error on failure.
  explicit SqliteDatabase(const std::filesystem::path& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs a script of statements (schema set-up). Throws on failure.
  void exec(const std::string& script);

  // Runs work in one transaction: committed when work returns (then after-commit effects run),
  // rolled back when it throws (and the exception passed on).
  void transaction(const std::function<void(SqlContext&)>& work);

  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace kestrova::app
