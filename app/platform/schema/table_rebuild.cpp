#include "app/platform/schema/table_rebuild.h"

#include <algorithm>
#include <regex>
#include <vector>

#include "app/platform/schema/schema_errors.h"

namespace kestrova::app {

namespace {

std::vector<std::string> textColumn(MigrationDatabase& database, const std::string& sql,
                                    const std::vector<SqlValue>& params, std::size_t column = 0) {
  std::vector<std::string> values;
  for (const auto& row : database.query(sql, params))
    values.push_back(asText(row.at(column)));
  return values;
}

std::string quoted(const std::string& identifier) {
  std::string text = "\"";
  for (const char c : identifier) {
    text += c;
    if (c == '"')
      text += '"';
  }
  return text + "\"";
}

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

std::string storedCreateStatement(MigrationDatabase& database, const std::string& table) {
  const auto rows =
      database.query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", {table});
  return rows.empty() ? std::string() : asText(rows.front().at(0));
}

void rebuildTable(MigrationDatabase& database, const TableRebuild& rebuild) {
  const std::string& table = rebuild.table;
  const std::string stored = storedCreateStatement(database, table);
  if (stored.empty())
    throw SchemaError("Missing table: " + table);
  const std::string next = table + rebuild.suffix;
  const std::string create = rebuild.rewrite(renameCreate(stored, table, next));

  const auto indexes = textColumn(
      database,
      "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL "
      "ORDER BY rowid",
      {table});
  const auto triggers = textColumn(
      database,
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 ORDER BY rowid",
      {table});
  const auto savedSequence =
      database.query("SELECT seq FROM sqlite_sequence WHERE name = ?1",
                     {table});  // empty without AUTOINCREMENT or before the first row

  const auto oldColumns = textColumn(database, "SELECT name FROM pragma_table_info(?1)", {table});
  database.execute(create);
  const auto newColumns = textColumn(database, "SELECT name FROM pragma_table_info(?1)", {next});
  std::string targets;
  std::string values;
  for (const auto& column : newColumns) {
    const auto custom = rebuild.columnValues.find(column);
    const bool shared = std::find(oldColumns.begin(), oldColumns.end(), column) != oldColumns.end();
    if (custom == rebuild.columnValues.end() && !shared)
      continue;
    targets += (targets.empty() ? "" : ", ") + quoted(column);
    values += (values.empty() ? "" : ", ") +
              (custom == rebuild.columnValues.end() ? quoted(column) : custom->second);
  }
  database.execute("INSERT INTO " + quoted(next) + " (" + targets + ") SELECT " + values +
                   " FROM " + quoted(table));
  database.execute("DROP TABLE " + quoted(table));
  // Legacy renaming leaves the text of other tables' triggers and of views alone: they name the
  // table by its final name, which is what it is called again once the rename is done.
  database.execute("PRAGMA legacy_alter_table = ON");
  try {
    database.execute("ALTER TABLE " + quoted(next) + " RENAME TO " + quoted(table));
  } catch (...) {
    database.execute("PRAGMA legacy_alter_table = OFF");
    throw;
  }
  database.execute("PRAGMA legacy_alter_table = OFF");
  for (const auto& index : indexes)
    database.execute(index);
  if (!savedSequence.empty()) {
    database.query("UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1",
                   {table, savedSequence[0][0]});
    database.query(
        "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 "
        "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?1)",
        {table, savedSequence[0][0]});
  }
  for (const auto& trigger : triggers)
    database.execute(trigger);
}

}  // namespace kestrova::app
