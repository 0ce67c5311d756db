// The plain SQLite side of side-by-side benchmarks: a batch without parameters and one prepared
// statement that is stepped and reset. Failures throw std::runtime_error with SQLite's text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrova::bench {

inline void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "sqlite failed";
    sqlite3_free(message);
    throw std::runtime_error(text + ": " + sql);
  }
}

struct Statement {
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(handle); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void step() {
    if (sqlite3_step(handle) != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(handle)));
    sqlite3_reset(handle);
  }
  void text(int index, const std::string& value) {
    sqlite3_bind_text(handle, index, value.c_str(), -1, SQLITE_TRANSIENT);
  }
  void integer(int index, int64_t value) { sqlite3_bind_int64(handle, index, value); }
  void null(int index) { sqlite3_bind_null(handle, index); }
  sqlite3_stmt* handle = nullptr;
};

}  // namespace kestrova::bench
