/*
 * Reads and changes the rows of the locations table and decides which location a stock movement or
 * document uses. Create and update share one write path: it merges the names, settles the code,
 * writes the row, records the mutation, queues the upsert and re-reads the row for the caller.
 * Archiving and restoring follow the same pattern with their own state checks. Resolving a
 * location can also write, because the main location is inserted or revived when no active one is
 * found. Codes of archived rows still count as taken.
 */
#include "app/domain/catalog/locations.h"

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/location_code.h"
#include "app/domain/chart/localized_names.h"
#include "app/platform/access/normalized_text.h"
#include "base/utf16.h"

#include <algorithm>

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr const char* kLocationSelect =
    "SELECT id, sync_id, name, names, code, is_main, restored_at, archived_at, created_at, "
    "updated_at FROM locations";
// One query tests this many candidates, so a long run of taken codes costs one lookup per hundred
// instead of one per code.
constexpr int64_t kCodeCandidatesPerQuery = 100;

// Finds archived rows too, so each caller that needs an active location has to test archived_at
// itself.
std::optional<Json> locationRow(TransactionContext& tx, int64_t id) {
  return tx.getFirstAsync(std::string(kLocationSelect) + " WHERE id = ?", {id});
}

Json locationJson(const Json& row) {
  Json record = rows::camelRow(row, {"names"});
  record["isMain"] = rows::flag(row, "is_main");
  return record;
}

// One code unit in the listed Arabic blocks is enough, so mixed text such as a Latin name with one
// Arabic word counts as Arabic. Text that cannot be converted to UTF-16 counts as not Arabic.
bool hasArabicScript(std::string_view text) {
  const auto units = utf8ToUtf16(text);
  if (!units)
    return false;
  for (char16_t unit : *units) {
    if ((unit >= 0x0600 && unit <= 0x06FF) || (unit >= 0x0750 && unit <= 0x077F) ||
        (unit >= 0x08A0 && unit <= 0x08FF) || (unit >= 0xFB50 && unit <= 0xFDFF) ||
        (unit >= 0xFE70 && unit <= 0xFEFF))
      return true;
  }
  return false;
}

// The given names merged over the stored ones; a legacy single name joins them unless it is one
// of them already.
Json mergedNames(const Json& stored, const LocationInput& input) {
  // A stored value that is not an object is replaced by an empty one, so the key assignments below
  // have an object to work on.
  Json names = stored.is_object() ? stored : Json::object();
  const Json given = parseLocalizedNames(input.names);
  for (auto name = given.begin(); name != given.end(); ++name)
    names[name.key()] = name.value();
  if (input.name) {
    const std::string legacy = trimmedText(*input.name);
    bool known = false;
    // The comparison runs over the merged names of every locale. With "en" holding "Store", a
    // legacy "Store" adds nothing, while a legacy "Depot" replaces the "en" entry.
    for (auto name = names.begin(); name != names.end(); ++name)
      known = known || (name->is_string() && name->get<std::string>() == legacy);
    if (!legacy.empty() && !known)
      names[hasArabicScript(legacy) ? "ar" : "en"] = legacy;
  }
  return names;
}

int64_t activeStockLocationCount(TransactionContext& tx) {
  const auto row =
      tx.getFirstAsync("SELECT COUNT(*) AS n FROM locations WHERE archived_at IS NULL");
  return row ? rows::integer(*row, "n") : 0;
}

// Sums are taken per product, so +5 of one product and -5 of another still count as stock instead
// of cancelling to zero. The small tolerance absorbs floating-point residue left by adding and
// subtracting fractional quantities.
bool hasNonzeroStock(TransactionContext& tx, int64_t locationId) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS held FROM inventory_events WHERE location_id = ? AND archived_at IS NULL "
          "GROUP BY product_id HAVING abs(SUM(quantity)) > 0.000001 LIMIT 1",
          {locationId})
      .has_value();
}

// Shared body of createLocation (no id) and updateLocation. The audit and permission checks come
// before the savepoint, so a refused call touches no row. Everything after them happens inside it,
// including the mutation record and the queue entry, so these belong to the same unit of work as
// the row.
Json writeLocation(TransactionContext& tx, const DomainServices& services,
                   std::optional<int64_t> id, const LocationInput& input) {
  requireCatalogAudit(services, "Location");
  requirePermission(services, "locations", id ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::optional<Json> stored;
    if (id) {
      stored = locationRow(sp, *id);
      // An archived location is reported as missing, so it has to be restored before it can be
      // edited.
      if (!stored || rows::optionalText(*stored, "archived_at"))
        throw CatalogError("Location not found");
    }
    const Json names = mergedNames(
        stored ? parseLocalizedNamesText(rows::text(*stored, "names")) : Json::object(), input);
    // Tested after the merge, so an update that gives only a code passes on the strength of the
    // stored names.
    if (names.empty())
      throw CatalogError("Location name is required");
    const std::string name = getLocalizedName(names, "en");
    const std::optional<std::string> storedCode =
        stored ? rows::optionalText(*stored, "code") : std::nullopt;
    // A blank code means "not given", not "clear it": the stored code is kept, and a suggestion is
    // made only when there is none. A kept code goes through the same format and duplicate check
    // as a new one, with this row excluded so that it does not collide with itself.
    const std::optional<std::string> wantedCode =
        input.code && !trimmedText(*input.code).empty() ? input.code : storedCode;
    const std::string code = wantedCode ? assertLocationCodeAvailable(sp, *wantedCode, id)
                                        : suggestLocationCode(sp, name, id);
    const std::string now = catalogNow(services);
    std::string syncId;
    int64_t rowId = 0;
    if (stored) {
      rowId = *id;
      syncId = rows::text(*stored, "sync_id");
      sp.runAsync("UPDATE locations SET name = ?, names = ?, code = ?, updated_at = ? WHERE id = ?",
                  {name, names.dump(), code, now, rowId});
    } else {
      // The sync id is made once, on creation; updates reuse the stored one, which identifies the
      // location in the mutation record and the queue. Rows inserted here have is_main = 0.
      syncId = createSyncId("loc", *services.clock);
      rowId = sp.runAsync(
                    "INSERT INTO locations (sync_id, name, names, code, is_main, created_at, "
                    "updated_at) VALUES (?, ?, ?, ?, 0, ?, ?)",
                    {syncId, name, names.dump(), code, now, now})
                  .lastInsertRowId;
    }
    recordCatalogMutation(sp, services, "locations", id ? "update" : "create", syncId);
    queueCatalogUpsert(sp, services, "location", syncId);
    // Read back through the savepoint, so the caller gets the row as stored, including columns
    // this write did not set.
    return locationJson(*locationRow(sp, rowId));
  });
}

}  // namespace

std::vector<Json> getLocations(TransactionContext& tx, bool includeArchived) {
  std::vector<Json> result;
  for (const Json& row : tx.getAllAsync(std::string(kLocationSelect) +
                                        (includeArchived ? "" : " WHERE archived_at IS NULL") +
                                        " ORDER BY is_main DESC, name COLLATE NOCASE, id"))
    result.push_back(locationJson(row));
  return result;
}

int64_t countActiveLocations(TransactionContext& tx) {
  return activeStockLocationCount(tx);
}

std::optional<int64_t> getOnlyActiveLocationId(TransactionContext& tx) {
  // Two rows are enough to tell "exactly one" from "several", so the query need not read further.
  // None and several both give an empty result.
  const auto found = tx.getAllAsync("SELECT id FROM locations WHERE archived_at IS NULL LIMIT 2");
  if (found.size() != 1)
    return std::nullopt;
  return rows::integer(found.front(), "id");
}

// Prefers the main location and otherwise takes the lowest id. Unlike getMainLocationId it does
// not create one, so the result can be empty.
std::optional<int64_t> getFirstActiveLocationId(TransactionContext& tx) {
  const auto row = tx.getFirstAsync(
      "SELECT id FROM locations WHERE archived_at IS NULL ORDER BY is_main DESC, id LIMIT 1");
  if (!row)
    return std::nullopt;
  return rows::integer(*row, "id");
}

std::optional<Json> findLocation(TransactionContext& tx, int64_t id) {
  const auto row = locationRow(tx, id);
  if (!row)
    return std::nullopt;
  return locationJson(*row);
}

// May write: when no active main location exists, it inserts the seed row or brings it back. Later
// calls in the same transaction then find that row with the first query.
int64_t getMainLocationId(TransactionContext& tx) {
  const auto main = tx.getFirstAsync(
      "SELECT id FROM locations WHERE is_main = 1 AND archived_at IS NULL ORDER BY id LIMIT 1");
  if (main)
    return rows::integer(*main, "id");
  // The fixed sync id makes this repeatable. If the seed row exists but is archived or no longer
  // main, the conflict branch only sets those two columns and leaves its name and code as they
  // were.
  tx.runAsync(
      "INSERT INTO locations (sync_id, name, names, code, is_main) VALUES ('seed-location-main', "
      "'Main Location', json_object('ar', 'المخزن الرئيسي', 'en', 'Main Location'), 'MAIN', 1) "
      "ON CONFLICT (sync_id) DO UPDATE SET is_main = 1, archived_at = NULL");
  // Looked up by sync id because the conflict branch updates an existing row, and SQLite's last
  // insert id does not report that one.
  const auto seeded =
      tx.getFirstAsync("SELECT id FROM locations WHERE sync_id = 'seed-location-main'");
  return rows::integer(*seeded, "id");
}

int64_t resolveStockLocationId(TransactionContext& tx, std::optional<int64_t> id) {
  if (!id)
    return getMainLocationId(tx);
  const auto row = locationRow(tx, *id);
  if (!row)
    throw CatalogError("Location not found");
  if (rows::optionalText(*row, "archived_at"))
    throw CatalogError("Archived locations cannot be used for new stock movements");
  return *id;
}

// An explicit id wins even when stock locations are disabled. Without one, a disabled feature uses
// the main location; an enabled one uses the sole active location, main or not, and refuses to
// choose between several. With no active location, the main one is created or revived.
int64_t resolveDocumentLocationId(TransactionContext& tx, std::optional<int64_t> id,
                                  bool stockLocationsEnabled) {
  if (id)
    return resolveStockLocationId(tx, id);
  if (!stockLocationsEnabled)
    return getMainLocationId(tx);
  const int64_t active = activeStockLocationCount(tx);
  if (active == 1)
    return *getOnlyActiveLocationId(tx);
  if (active > 1)
    throw CatalogError("Location is required when multiple active locations exist");
  return getMainLocationId(tx);
}

// An unknown sync id gives false, the same answer as a location without stock.
bool locationHasStock(TransactionContext& tx, const std::string& syncId) {
  const auto row = tx.getFirstAsync("SELECT id FROM locations WHERE sync_id = ?", {syncId});
  return row && hasNonzeroStock(tx, rows::integer(*row, "id"));
}

// Tests candidates in blocks: the first covers the stem and suffixes _2 to _100, the next _101 to
// _200. With MAIN and MAIN_2 taken, the result is MAIN_3. The loop has no bound of its own; it
// ends at a free candidate or when locationCodeCandidate throws because the suffix has grown too
// long. Nothing is reserved, so the code is held only once a row is written with it.
std::string suggestLocationCode(TransactionContext& tx, std::string_view name,
                                std::optional<int64_t> excludeId) {
  const std::string stem = locationCodeStem(name);
  for (int64_t first = 0;; first += kCodeCandidatesPerQuery) {
    std::vector<std::string> candidates;
    std::string placeholders;
    // The excluded id must stay first, because its placeholder precedes the IN list. Without one,
    // -1 stands in so that no ordinary row id is excluded.
    SqlParams params{excludeId.value_or(-1)};
    for (int64_t n = first; n < first + kCodeCandidatesPerQuery; ++n) {
      candidates.push_back(locationCodeCandidate(stem, n));
      placeholders += placeholders.empty() ? "?" : ", ?";
      params.push_back(candidates.back());
    }
    std::vector<std::string> taken;
    // Stored codes are trimmed and upper-cased for the comparison, so an untidy " main " still
    // blocks the candidate MAIN.
    for (const Json& row :
         tx.getAllAsync("SELECT UPPER(TRIM(code)) AS code FROM locations WHERE id != ? AND "
                        "UPPER(TRIM(code)) IN (" +
                            placeholders + ")",
                        params))
      taken.push_back(rows::text(row, "code"));
    // Walks the candidates in their own order, since the query returns the taken codes in no set
    // order and the lowest free number should win.
    for (const std::string& candidate : candidates) {
      if (std::find(taken.begin(), taken.end(), candidate) == taken.end())
        return candidate;
    }
  }
}

std::string assertLocationCodeAvailable(TransactionContext& tx, std::string_view code,
                                        std::optional<int64_t> excludeId) {
  const std::string normalized = normalizeLocationCode(code);
  const auto holder =
      tx.getFirstAsync("SELECT id FROM locations WHERE UPPER(TRIM(code)) = ? AND id != ? LIMIT 1",
                       {normalized, excludeId.value_or(-1)});
  if (holder) {
    throw CatalogError(
        "This code is already used by another location, including archived locations.",
        "locations.codeDuplicate");
  }
  return normalized;
}

Json createLocation(TransactionContext& tx, const DomainServices& services,
                    const LocationInput& input) {
  return writeLocation(tx, services, std::nullopt, input);
}

Json updateLocation(TransactionContext& tx, const DomainServices& services, int64_t id,
                    const LocationInput& input) {
  return writeLocation(tx, services, id, input);
}

// Keeps the row and only stamps archived_at, so its id, code and history remain. The main location
// and locations holding stock are refused; both tests run in the savepoint together with the
// update.
Json archiveLocation(TransactionContext& tx, const DomainServices& services, int64_t id) {
  requireCatalogAudit(services, "Location");
  requirePermission(services, "locations", "archive");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto row = locationRow(sp, id);
    if (!row || rows::optionalText(*row, "archived_at"))
      throw CatalogError("Location not found");
    if (rows::flag(*row, "is_main"))
      throw CatalogError("Main Location cannot be archived");
    if (hasNonzeroStock(sp, id))
      throw CatalogError("Locations with nonzero stock cannot be archived");
    const std::string now = catalogNow(services);
    sp.runAsync("UPDATE locations SET archived_at = ?, updated_at = ? WHERE id = ?",
                {now, now, id});
    recordCatalogMutation(sp, services, "locations", "archive", rows::text(*row, "sync_id"));
    queueCatalogUpsert(sp, services, "location", rows::text(*row, "sync_id"));
    return locationJson(*locationRow(sp, id));
  });
}

// Accepts only an archived row. Its code stayed reserved meanwhile, because the duplicate check
// counts archived holders, so the row returns with the code unchanged.
Json restoreLocation(TransactionContext& tx, const DomainServices& services, int64_t id) {
  requireCatalogAudit(services, "Location");
  requirePermission(services, "locations", "restore");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto row = locationRow(sp, id);
    if (!row)
      throw CatalogError("Location not found");
    if (!rows::optionalText(*row, "archived_at"))
      throw CatalogError("Location is not archived");
    const std::string now = catalogNow(services);
    sp.runAsync(
        "UPDATE locations SET archived_at = NULL, restored_at = ?, updated_at = ? WHERE id = ?",
        {now, now, id});
    recordCatalogMutation(sp, services, "locations", "restore", rows::text(*row, "sync_id"));
    queueCatalogUpsert(sp, services, "location", rows::text(*row, "sync_id"));
    return locationJson(*locationRow(sp, id));
  });
}

}  // namespace kestrova::app
