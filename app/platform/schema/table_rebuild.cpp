/*
 * Replaces a table with a rewritten copy of itself and puts back what SQLite drops along with the
 * old one. Everything that depends on the old table (CREATE text, indexes, triggers, AUTOINCREMENT
 * counter, column names) is read before the drop, because the drop removes it from the schema. The
 * rows then move to the new table, which takes over the freed name before the saved SQL runs
 * again. The helpers above the public functions quote identifiers, swap the name in the CREATE
 * text and collect one text column from a query.
 */
#include "app/platform/schema/table_rebuild.h"

#include <algorithm>
#include <regex>
#include <vector>

#include "app/platform/database/sql_rows.h"
#include "app/platform/schema/schema_errors.h"

namespace kestrova::app {

namespace {

// The text column named column of every row of the query.
std::vector<std::string> textColumn(SqlDatabase& database, const std::string& sql,
                                    const SqlParams& params, std::string_view column) {
  std::vector<std::string> values;
  for (const auto& row : database.getAllAsync(sql, params))
    values.push_back(textMember(row, column));
  return values;
}

// Doubles embedded quotes so that a name stays a single SQL identifier: a"b becomes "a""b".
std::string quoted(const std::string& identifier) {
  std::string text = "\"";
  for (const char c : identifier) {
    text += c;
    if (c == '"')
      text += '"';
  }
  return text + "\"";
}

// Replaces only the head of the statement and keeps everything after the name. With table items
// and new name items_next, CREATE TABLE IF NOT EXISTS items (id) becomes CREATE TABLE "items_next"
// (id). The name must match exactly, including case.
std::string renameCreate(const std::string& create, const std::string& table,
                         const std::string& newName) {
  // The name may be bare or quoted in any of SQLite's styles.
  const std::regex head(
      R"(^\s*CREATE\s+TABLE\s+(IF\s+NOT\s+EXISTS\s+)?(["`\[]?)([A-Za-z0-9_]+)(["`\]]?))",
      std::regex::icase);
  std::smatch match;
  if (!std::regex_search(create, match, head) || match[3].str() != table)
    throw SchemaError("Unsupported table definition: " + table);
  return "CREATE TABLE " + quoted(newName) +
         create.substr(static_cast<std::size_t>(match.length(0)));
}

}  // namespace

std::string storedCreateStatement(SqlDatabase& database, const std::string& table) {
  const auto row = database.getFirstAsync(
      "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", {table});
  return row ? textMember(*row, "sql") : std::string();
}

void rebuildTable(SqlDatabase& database, const TableRebuild& rebuild) {
  const std::string& table = rebuild.table;
  const std::string stored = storedCreateStatement(database, table);
  if (stored.empty())
    throw SchemaError("Missing table: " + table);
  const std::string next = table + rebuild.suffix;
  // The rewrite runs before the first change to the database, so a definition it refuses leaves
  // the table as it was.
  const std::string create = rebuild.rewrite(renameCreate(stored, table, next));

  // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL text. They are left out
  // because the new CREATE statement brings its own.
  const auto indexes = textColumn(
      database,
      "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL "
      "ORDER BY rowid",
      {table}, "sql");
  const auto triggers = textColumn(
      database,
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 ORDER BY rowid",
      {table}, "sql");
  // None without AUTOINCREMENT or before the first row.
  const auto savedSequence =
      database.getFirstAsync("SELECT seq FROM sqlite_sequence WHERE name = ?1", {table});

  const auto oldColumns =
      textColumn(database, "SELECT name FROM pragma_table_info(?1)", {table}, "name");
  database.execAsync(create);
  const auto newColumns =
      textColumn(database, "SELECT name FROM pragma_table_info(?1)", {next}, "name");
  std::string targets;
  std::string values;
  for (const auto& column : newColumns) {
    // An expression wins over a plain copy. With old columns id, name, new columns id, name, kind
    // and an expression 'x' for kind, the copy selects "id", "name", 'x'. A new column with
    // neither source is left out of the insert and takes its default.
    const auto custom = rebuild.columnValues.find(column);
    const bool shared = std::find(oldColumns.begin(), oldColumns.end(), column) != oldColumns.end();
    if (custom == rebuild.columnValues.end() && !shared)
      continue;
    targets += (targets.empty() ? "" : ", ") + quoted(column);
    values += (values.empty() ? "" : ", ") +
              (custom == rebuild.columnValues.end() ? quoted(column) : custom->second);
  }
  database.execAsync("INSERT INTO " + quoted(next) + " (" + targets + ") SELECT " + values +
                     " FROM " + quoted(table));
  database.execAsync("DROP TABLE " + quoted(table));
  // Legacy renaming leaves the text of other tables' triggers and of views alone: they name the
  // table by its final name, which is what it is called again once the rename is done.
  database.execAsync("PRAGMA legacy_alter_table = ON");
  try {
    database.execAsync("ALTER TABLE " + quoted(next) + " RENAME TO " + quoted(table));
  } catch (...) {
    // This setting belongs to the connection and a rollback does not restore it, so it is switched
    // off on failure too.
    database.execAsync("PRAGMA legacy_alter_table = OFF");
    throw;
  }
  database.execAsync("PRAGMA legacy_alter_table = OFF");
  for (const auto& index : indexes)
    database.execAsync(index);
  // Keeps ids of deleted rows from being handed out again. With a saved counter of 12 and 9 as the
  // highest copied id, the update raises the counter to 12 and the next id is 13. The insert
  // covers the case where the new table has no counter row yet.
  if (savedSequence) {
    const Json& seq = savedSequence->at("seq");
    database.runAsync("UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1",
                      {table, seq});
    database.runAsync(
        "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 "
        "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?1)",
        {table, seq});
  }
  for (const auto& trigger : triggers)
    database.execAsync(trigger);
}

}  // namespace kestrova::app
