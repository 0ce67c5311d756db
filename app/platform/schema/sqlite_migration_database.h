// MigrationDatabase over one SQLite connection of its own, opened on a file path.
//
// Used by tools (the command line) and tests that work on a database file directly, outside the
// page runtime. The connection is closed when the object goes away. Not thread-safe.
#pragma once

#include <filesystem>
#include <memory>

#include "app/platform/schema/migration_database.h"

struct sqlite3;

namespace kestrova::app {

class SqliteMigrationDatabase final : public MigrationDatabase {
 public:
  enum class Mode { ReadWriteCreate, ReadWriteExisting };

  // Opens the database file, creating it when missing in ReadWriteCreate mode (a missing file
  // fails in ReadWriteExisting mode). Fails with std::runtime_error.
  explicit SqliteMigrationDatabase(const std::filesystem::path& file,
                                   Mode mode = Mode::ReadWriteCreate);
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
