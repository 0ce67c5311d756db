// Rebuilding a table where SQLite cannot change a constraint in place (widen a CHECK list, drop a
// NOT NULL or a UNIQUE).
//
// The table's CREATE statement is read from sqlite_master, renamed to <table><suffix> and passed
// to the rewrite; the new table is created, every column the two share is copied (a column may
// take an expression over the old row instead), the old table is dropped, the new one renamed,
// the saved indexes and triggers recreated, and the AUTOINCREMENT counter set to the larger of
// the copied and the saved value.
//
// Call it inside a transaction with foreign keys switched off (see runInMigrationTransaction):
// rows of other tables that reference the rebuilt one must survive the drop.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

struct TableRebuild {
  std::string table;
  std::string suffix = "_next";
  // Receives the stored CREATE statement already renamed to <table><suffix>; returns the new one.
  // Fails with SchemaError (a named message) when the text it expects is not there.
  std::function<std::string(const std::string& renamedCreate)> rewrite;
  // Column name -> SQL expression over the old row, for columns whose values change.
  std::map<std::string, std::string> columnValues;
};

// The stored CREATE statement of a table, or an empty string when there is no such table.
std::string storedCreateStatement(SqlDatabase& database, const std::string& table);

void rebuildTable(SqlDatabase& database, const TableRebuild& rebuild);

}  // namespace kestrova::app
