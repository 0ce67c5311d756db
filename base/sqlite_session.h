#pragma once

#include <sqlite3.h>

#include <mutex>

// The settings every connection to a business database runs once, right after opening, whoever
// opens it (the host's database service or a direct connection in tools and tests):
// - foreign keys on, since the schema relies on them;
// - write-ahead logging, so that readers never block the one writer;
// - a page cache of up to 32 MiB instead of SQLite's 2 MiB. A search page over 100,000 products
//   visits thousands of scattered rows; with the small cache each visit becomes a read from the
//   operating system, which tripled the time of such a page. The cache only grows as pages are
//   used, so small databases keep a small footprint.
// Beside these, every opener turns on SQLite's query-plan stability (SQLITE_DBCONFIG_ENABLE_QPSG):
// without it a statement whose LIKE pattern is a bound parameter is compiled again each time a
// value is bound to it, which cost a report's large statement half its time. Our patterns start
// with a wildcard, so the plans that value-dependent compiling could find never apply.
namespace kestrova {

inline constexpr const char* kSqliteSessionPragmas =
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA cache_size = -32768;";

// Process-wide settings, made once before this process opens its first connection (every opener
// calls this first; thread-safe). SQLite's memory statistics are turned off: with them on, every
// allocation SQLite makes takes a process-wide lock to be counted, and compiling a report's large
// statement makes tens of thousands of allocations (a fifth of its compile time). Nothing here
// reads the statistics. Should SQLite already be in use in this process (a library of the window
// may have started it), the setting is refused and SQLite works as before.
inline void configureSqliteProcess() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace kestrova
