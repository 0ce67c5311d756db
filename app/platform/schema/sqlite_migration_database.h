// MigrationDatabase over one SQLite connection of its own, opened on a file path.
//
// Used by tests, benchmarks and tools that work on a database file directly, outside the
// page runtime. The connection is closed when the object goes away. Not thread-safe.
#pragma once

#include <filesystem>
#include <memory>

#include "app/platform/schema/migration_database.h"

struct sqlite3;

namespace kestrova::app {

class SqliteMigrationDatabase final : public MigrationDatabase {
 public:
  // Opens (creating when missing) the database file. Fails with std::runtime_error.
  explicit SqliteMigrationDatabase(const std::filesystem::path& file);
  ~SqliteMigrationDatabase() override;
  SqliteMigrationDatabase(const SqliteMigrationDatabase&) = delete;
  SqliteMigrationDatabase& operator=(const SqliteMigrationDatabase&) = delete;

  void execute(const std::string& sql) override;
  std::vector<SqlRow> query(const std::string& sql,
                            const std::vector<SqlValue>& params = {}) override;

 private:
  sqlite3* connection_ = nullptr;
};

}  // namespace kestrova::app
