// Helpers of the schema tests: a database file in a temporary folder and readers for its rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform/schema/sqlite_migration_database.h"
#include "testing/temp_dir.h"

namespace kestrova::app::testing {

class TestDatabase {
 public:
  TestDatabase();
  MigrationDatabase& db() { return *database_; }
  const std::filesystem::path& file() const { return file_; }
  // A second connection to the same file, for checks that must not share the first one's state.
  std::unique_ptr<SqliteMigrationDatabase> reopen() const;

 private:
  kestrova::testing::TempDir folder_;
  std::filesystem::path file_;
  std::unique_ptr<SqliteMigrationDatabase> database_;
};

// The single value of a one-row, one-column query, as text ("NULL" for NULL).
std::string scalar(MigrationDatabase& db, const std::string& sql);
// One column of a query, as text.
std::vector<std::string> column(MigrationDatabase& db, const std::string& sql);
// Every schema object and every row of every table, in a stable order: two databases with the
// same dump hold the same schema and data.
std::string dump(MigrationDatabase& db);
// Names of the tables of the database, SQLite's own (sqlite_*) excluded, sorted.
std::vector<std::string> userTables(MigrationDatabase& db);

}  // namespace kestrova::app::testing
