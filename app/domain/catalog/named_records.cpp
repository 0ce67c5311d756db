/*
 * Stores and reads units and destinations through one set of functions, driven by a small table of
 * names and messages per kind. A public call picks the entry for its kind, builds SQL from it and
 * passes values as bound parameters. Create and update share one path that merges names, writes,
 * records the mutation, queues the upsert and re-reads the row. Searching is done in memory on
 * folded names, after the rows have been loaded.
 */
#include "app/domain/catalog/named_records.h"

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/search_folding.h"
#include "app/domain/chart/localized_names.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// What differs between the two kinds. Table and column names are joined into SQL text, since
// identifiers cannot be bound as parameters, so they must remain fixed literals and not come from
// input.
struct KindTable {
  const char* table;
  // Also the key under which the names are found in a row and passed to camelRow, so it has to
  // match the selected column.
  const char* namesColumn;
  // Used both for permission checks and for the mutation record, while entity below names the
  // record in the sync queue.
  const char* resource;
  const char* entity;
  const char* prefix;
  const char* subject;
  const char* requiredText;
  const char* notFoundText;
};

// The entries are function-local statics, so the returned reference stays valid after the call and
// can be captured by the savepoint lambdas.
const KindTable& kindTable(NamedRecordKind kind) {
  static const KindTable kUnit{
      "units", "names", "units", "unit", "unt", "Unit", "Unit name is required", "Unit not found"};
  static const KindTable kDestination{"destinations",
                                      "name",
                                      "destinations",
                                      "destination",
                                      "dst",
                                      "Destination",
                                      "Destination name is required",
                                      "Destination not found"};
  return kind == NamedRecordKind::Unit ? kUnit : kDestination;
}

// Ends without a WHERE clause so that callers can append their own. Archived rows are therefore
// included unless the caller filters them out.
std::string selectSql(const KindTable& table) {
  return std::string("SELECT id, sync_id, ") + table.namesColumn +
         ", archived_at, created_at, updated_at FROM " + table.table;
}

Json recordJson(const KindTable& table, const Json& row) {
  return rows::camelRow(row, {table.namesColumn});
}

std::optional<Json> recordRow(TransactionContext& tx, const KindTable& table, int64_t id) {
  return tx.getFirstAsync(selectSql(table) + " WHERE id = ?", {id});
}

Json storedNames(const KindTable& table, const Json& row) {
  return parseLocalizedNamesText(rows::text(row, table.namesColumn));
}

// Shared body of create (no id) and update. Audit and permission are checked before the savepoint
// opens; the row, its mutation record and its queue entry are then written inside it.
Json writeNamed(TransactionContext& tx, const DomainServices& services, NamedRecordKind kind,
                std::optional<int64_t> id, const Json& names) {
  const KindTable& table = kindTable(kind);
  requireCatalogAudit(services, table.subject);
  requirePermission(services, table.resource, id ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::optional<Json> stored;
    Json merged = Json::object();
    if (id) {
      stored = recordRow(sp, table, *id);
      // Archived records are reported as not found, so they cannot be edited.
      if (!stored || rows::optionalText(*stored, "archived_at"))
        throw CatalogError(table.notFoundText);
      merged = storedNames(table, *stored);
    }
    const Json given = parseLocalizedNames(names);
    // Given locales overwrite stored ones and the rest stay. With "en" and "ar" stored, an input
    // holding just "en" changes that name and keeps "ar"; leaving a locale out does not remove it.
    for (auto name = given.begin(); name != given.end(); ++name)
      merged[name.key()] = name.value();
    // Checked on the merged result: a create needs at least one name, while an update without any
    // can pass on its stored names.
    if (merged.empty())
      throw CatalogError(table.requiredText);
    const std::string now = catalogNow(services);
    std::string syncId;
    int64_t rowId = 0;
    if (stored) {
      rowId = *id;
      syncId = rows::text(*stored, "sync_id");
      sp.runAsync(std::string("UPDATE ") + table.table + " SET " + table.namesColumn +
                      " = ?, updated_at = ? WHERE id = ?",
                  {merged.dump(), now, rowId});
    } else {
      // The sync id is made on creation only. An update keeps the stored one, so the queue and the
      // mutation record go on naming the same record.
      syncId = createSyncId(table.prefix, *services.clock);
      rowId = sp.runAsync(std::string("INSERT INTO ") + table.table + " (sync_id, " +
                              table.namesColumn + ", created_at, updated_at) VALUES (?, ?, ?, ?)",
                          {syncId, merged.dump(), now, now})
                  .lastInsertRowId;
    }
    recordCatalogMutation(sp, services, table.resource, id ? "update" : "create", syncId);
    queueCatalogUpsert(sp, services, table.entity, syncId);
    return recordJson(table, *recordRow(sp, table, rowId));
  });
}

// True if one localised name contains the text; values that are not strings are skipped. The
// caller must fold the search text first, since only the names are folded here.
bool namesContain(const Json& names, const std::string& folded) {
  for (auto name = names.begin(); name != names.end(); ++name) {
    if (name->is_string() &&
        foldSearchText(name->get<std::string>()).find(folded) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

std::vector<Json> getNamedRecords(TransactionContext& tx, NamedRecordKind kind,
                                  const NamedRecordQuery& query) {
  const KindTable& table = kindTable(kind);
  const std::string folded = foldSearchText(query.search);
  std::vector<Json> result;
  for (const Json& row : tx.getAllAsync(
           selectSql(table) + (query.includeArchived ? "" : " WHERE archived_at IS NULL") +
           " ORDER BY id")) {
    // An empty search has to bypass the match: it would be found in any string, but a record
    // without string names would be dropped from the unfiltered list.
    if (!folded.empty() && !namesContain(storedNames(table, row), folded))
      continue;
    result.push_back(recordJson(table, row));
  }
  return result;
}

// Follows the order of the ids and repeats duplicates, but skips unknown ones, so positions in the
// result need not line up with the input: ids 5, 99, 5 with 99 unknown give two records. Archived
// units are included.
std::vector<Json> getUnitsByIds(TransactionContext& tx, const std::vector<int64_t>& ids) {
  std::vector<Json> result;
  const KindTable& table = kindTable(NamedRecordKind::Unit);
  for (int64_t id : ids) {
    if (const auto row = recordRow(tx, table, id))
      result.push_back(recordJson(table, *row));
  }
  return result;
}

// Archived units still give their label, so records that refer to them can be shown.
std::string getUnitLabel(TransactionContext& tx, int64_t id, std::string_view locale) {
  const KindTable& table = kindTable(NamedRecordKind::Unit);
  const auto row = recordRow(tx, table, id);
  return row ? getLocalizedName(storedNames(table, *row), locale) : std::string();
}

std::optional<Json> findNamedRecord(TransactionContext& tx, NamedRecordKind kind, int64_t id) {
  const KindTable& table = kindTable(kind);
  const auto row = recordRow(tx, table, id);
  if (!row)
    return std::nullopt;
  return recordJson(table, *row);
}

Json createNamedRecord(TransactionContext& tx, const DomainServices& services, NamedRecordKind kind,
                       const Json& names) {
  return writeNamed(tx, services, kind, std::nullopt, names);
}

Json updateNamedRecord(TransactionContext& tx, const DomainServices& services, NamedRecordKind kind,
                       int64_t id, const Json& names) {
  return writeNamed(tx, services, kind, id, names);
}

// The permission and the recorded action are called "delete", but the row stays and just gets
// archived_at. Archiving a second time fails as not found.
Json archiveNamedRecord(TransactionContext& tx, const DomainServices& services,
                        NamedRecordKind kind, int64_t id) {
  const KindTable& table = kindTable(kind);
  requireCatalogAudit(services, table.subject);
  requirePermission(services, table.resource, "delete");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto row = recordRow(sp, table, id);
    if (!row || rows::optionalText(*row, "archived_at"))
      throw CatalogError(table.notFoundText);
    const std::string now = catalogNow(services);
    sp.runAsync(
        std::string("UPDATE ") + table.table + " SET archived_at = ?, updated_at = ? WHERE id = ?",
        {now, now, id});
    recordCatalogMutation(sp, services, table.resource, "delete", rows::text(*row, "sync_id"));
    queueCatalogUpsert(sp, services, table.entity, rows::text(*row, "sync_id"));
    return recordJson(table, *recordRow(sp, table, id));
  });
}

}  // namespace kestrova::app
