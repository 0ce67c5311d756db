// Helpers of the schema tests: a database file in a temporary folder and readers for its rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform/database/direct_sqlite_connection.h"
#include "testing/temp_dir.h"

namespace kestrova::app::testing {

class TestDatabase {
 public:
  TestDatabase();
  SqlDatabase& db() { return *database_; }
  const std::filesystem::path& file() const { return file_; }
  // A second connection to the same file, for checks that must not share the first one's state.
  std::unique_ptr<DirectSqliteConnection> reopen() const;

 private:
  kestrova::testing::TempDir folder_;
  std::filesystem::path file_;
  std::unique_ptr<DirectSqliteConnection> database_;
};

// The single value of a one-row, one-column query, as text ("NULL" for NULL).
std::string scalar(SqlDatabase& db, const std::string& sql);
// The values of a one-column query, as text.
std::vector<std::string> column(SqlDatabase& db, const std::string& sql);
// Every schema object and every row of every table, in a stable order: two databases with the
// same dump hold the same schema and data.
std::string dump(SqlDatabase& db);
// Names of the tables of the database, SQLite's own (sqlite_*) excluded, sorted.
std::vector<std::string> userTables(SqlDatabase& db);

}  // namespace kestrova::app::testing
