/*
 * Stores the category tree in one table, where each row points to its parent. Create and update
 * share writeCategory, which checks audit and permission, then validates, writes, audits and
 * queues inside one savepoint, and finally returns the row as read back. Archiving follows the
 * same order but only stamps the row, which stays in the table. Reads convert the column names to
 * camel case on the way out.
 */
#include "app/domain/catalog/categories.h"

#include <set>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/platform/access/normalized_text.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr const char* kCategorySelect =
    "SELECT id, sync_id, name, parent_category_id, description, color, archived_at, created_at, "
    "updated_at FROM categories";

std::optional<Json> categoryRow(TransactionContext& tx, int64_t id) {
  // Archived rows are found as well, so callers that must not touch them test archived_at
  // themselves.
  return tx.getFirstAsync(std::string(kCategorySelect) + " WHERE id = ?", {id});
}

std::optional<std::string> normalizedColor(const std::optional<std::string>& color) {
  if (!color)
    return std::nullopt;
  // Upper-casing first means the check below needs only A to F: " #a1b2c3 " is stored as
  // "#A1B2C3". Blank text becomes null, the same as no colour.
  const std::string text = upperAsciiText(trimmedText(*color));
  if (text.empty())
    return std::nullopt;
  bool valid = text.size() == 7 && text[0] == '#';
  // Starts after the "#" and stops at the first bad character; text of the wrong length or start
  // never enters the loop.
  for (size_t i = 1; valid && i < text.size(); ++i)
    valid = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
  if (!valid)
    throw CatalogError("Category color must be # followed by six hexadecimal digits");
  return text;
}

// Walks up from the parent: it must not reach the category itself, repeat, or hit a missing row.
void checkHierarchy(TransactionContext& tx, std::optional<int64_t> self, int64_t parentId) {
  // The seen set ends the walk even when the stored rows already form a loop that does not include
  // the category itself.
  std::set<int64_t> seen;
  std::optional<int64_t> current = parentId;
  while (current) {
    // If 3 is under 2 and 2 under 1, giving 1 the parent 3 visits 3, 2 and then 1, which is the
    // category itself, and fails. A new category has no id yet, so for it only the repeat test
    // applies.
    if ((self && *current == *self) || !seen.insert(*current).second)
      throw CatalogError("Circular category hierarchy is not allowed");
    const auto row =
        tx.getFirstAsync("SELECT parent_category_id FROM categories WHERE id = ?", {*current});
    if (!row)
      throw CatalogError("Parent category hierarchy is incomplete");
    current = rows::optionalInteger(*row, "parent_category_id");
  }
}

// An id selects update, its absence create. An update replaces name, parent, description and
// colour together, so a caller must pass the values it wants to keep; a missing parent or colour
// is written as null.
Json writeCategory(TransactionContext& tx, const DomainServices& services,
                   std::optional<int64_t> id, const CategoryInput& input) {
  requireCatalogAudit(services, "Category");
  requirePermission(services, "categories", id ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::optional<Json> stored;
    if (id) {
      // An archived category is reported as not found, so it cannot be edited through this path.
      stored = categoryRow(sp, *id);
      if (!stored || rows::optionalText(*stored, "archived_at"))
        throw CatalogError("Category not found");
    }
    const std::string name = trimmedText(input.name);
    if (name.empty())
      throw CatalogError("Category name is required");
    const std::optional<int64_t> storedParent =
        stored ? rows::optionalInteger(*stored, "parent_category_id") : std::nullopt;
    // Only a new or changed parent has to be unarchived. A category whose parent was archived
    // later can therefore still be renamed without moving it. On create storedParent is empty, so
    // any given parent is checked.
    if (input.parentCategoryId && input.parentCategoryId != storedParent) {
      const auto parent =
          sp.getFirstAsync("SELECT id FROM categories WHERE id = ? AND archived_at IS NULL",
                           {*input.parentCategoryId});
      if (!parent)
        throw CatalogError("Parent category not found");
    }
    // Runs for an unchanged parent too. The walk does not look at archived_at, so archived
    // ancestors are accepted.
    if (input.parentCategoryId)
      checkHierarchy(sp, id, *input.parentCategoryId);
    const std::optional<std::string> color = normalizedColor(input.color);
    const std::string now = catalogNow(services);
    int64_t rowId = 0;
    std::string syncId;
    if (stored) {
      rowId = *id;
      // The sync id stays the same for the life of the record; the audit entry and the queue both
      // identify it by this value.
      syncId = rows::text(*stored, "sync_id");
      sp.runAsync(
          "UPDATE categories SET name = ?, parent_category_id = ?, description = ?, color = ?, "
          "updated_at = ? WHERE id = ?",
          {name, rows::nullable(input.parentCategoryId), trimmedText(input.description),
           rows::nullable(color), now, rowId});
    } else {
      // Creation reads services.clock directly, so the clock must be set.
      syncId = createSyncId("cat", *services.clock);
      rowId = sp.runAsync(
                    "INSERT INTO categories (sync_id, name, parent_category_id, description, "
                    "color, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {syncId, name, rows::nullable(input.parentCategoryId),
                     trimmedText(input.description), rows::nullable(color), now, now})
                  .lastInsertRowId;
    }
    // Both calls use the savepoint's context, which ties the audit entry and the queue entry to
    // the row change: if either throws, the write does not stand alone.
    recordCatalogMutation(sp, services, "categories", id ? "update" : "create", syncId);
    queueCatalogUpsert(sp, services, "category", syncId);
    // Read again after the write so that the result carries the stored timestamps and, for a new
    // row, its id.
    return rows::camelRow(*categoryRow(sp, rowId));
  });
}

}  // namespace

std::vector<Json> getCategories(TransactionContext& tx, bool includeArchived) {
  std::vector<Json> result;
  // NOCASE folds ASCII letters only; the id gives names that compare equal a stable order.
  for (const Json& row : tx.getAllAsync(std::string(kCategorySelect) +
                                        (includeArchived ? "" : " WHERE archived_at IS NULL") +
                                        " ORDER BY name COLLATE NOCASE, id"))
    result.push_back(rows::camelRow(row));
  return result;
}

std::optional<Json> findCategory(TransactionContext& tx, int64_t id) {
  const auto row = categoryRow(tx, id);
  if (!row)
    return std::nullopt;
  return rows::camelRow(*row);
}

Json createCategory(TransactionContext& tx, const DomainServices& services,
                    const CategoryInput& input) {
  return writeCategory(tx, services, std::nullopt, input);
}

Json updateCategory(TransactionContext& tx, const DomainServices& services, int64_t id,
                    const CategoryInput& input) {
  return writeCategory(tx, services, id, input);
}

Json archiveCategory(TransactionContext& tx, const DomainServices& services, int64_t id) {
  requireCatalogAudit(services, "Category");
  requirePermission(services, "categories", "delete");
  return tx.withSavepoint([&](TransactionContext& sp) {
    // Archiving twice fails as not found, which keeps the first archive time intact.
    const auto row = categoryRow(sp, id);
    if (!row || rows::optionalText(*row, "archived_at"))
      throw CatalogError("Category not found");
    const std::string now = catalogNow(services);
    // Only this row changes: child categories keep their parent_category_id and are not archived
    // with it.
    sp.runAsync("UPDATE categories SET archived_at = ?, updated_at = ? WHERE id = ?",
                {now, now, id});
    recordCatalogMutation(sp, services, "categories", "delete", rows::text(*row, "sync_id"));
    // Audited as a delete but queued as an upsert, because the row still exists and its
    // archived_at is what has to be passed on.
    queueCatalogUpsert(sp, services, "category", rows::text(*row, "sync_id"));
    return rows::camelRow(*categoryRow(sp, id));
  });
}

}  // namespace kestrova::app
