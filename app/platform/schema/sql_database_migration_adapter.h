// MigrationDatabase over the runtime's SqlDatabase (an unleased desktop handle or a transaction
// adapter), so that migrations run through the host's database commands.
//
// Rows come back as the host returns them: columns in ascending order of their names. The schema
// code only relies on column order for single-column queries. A BLOB value (an array of bytes) is
// refused: no schema query reads one. Borrows the database; not thread-safe.
#pragma once

#include "app/platform/database/sql_types.h"
#include "app/platform/schema/migration_database.h"

namespace kestrova::app {

class SqlDatabaseMigrationAdapter final : public MigrationDatabase {
 public:
  explicit SqlDatabaseMigrationAdapter(SqlDatabase& database) : database_(database) {}

  void execute(const std::string& sql) override;
  std::vector<SqlRow> query(const std::string& sql,
                            const std::vector<SqlValue>& params = {}) override;

 private:
  SqlDatabase& database_;
};

}  // namespace kestrova::app
