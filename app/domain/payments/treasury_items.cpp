#include "app/domain/payments/treasury_items.h"

#include "app/domain/payments/payment_texts.h"
#include "app/domain/store/like_pattern.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kItemsPermission = "treasury.items";
constexpr const char* kItemsResourceKey = "treasury-items";
constexpr const char* kItemColumns =
    "id, sync_id, name, kind, description, archived_at, created_at, updated_at";
constexpr std::size_t kMaxItemName = 200;
constexpr std::size_t kMaxItemDescription = 1000;

TreasuryItem itemFromRow(const Json& row) {
  TreasuryItem item;
  item.id = integerMember(row, "id");
  item.syncId = textMember(row, "sync_id");
  item.name = textMember(row, "name");
  item.kind = textMember(row, "kind");
  item.description = optionalTextMember(row, "description").value_or("");
  item.archivedAt = optionalTextMember(row, "archived_at");
  item.createdAt = textMember(row, "created_at");
  item.updatedAt = textMember(row, "updated_at");
  return item;
}

std::string trimmedItemText(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

TreasuryItemInput checkedItemInput(const TreasuryItemInput& input) {
  TreasuryItemInput clean{trimmedItemText(input.name), input.kind,
                          trimmedItemText(input.description)};
  if (clean.name.empty() || clean.name.size() > kMaxItemName ||
      (clean.kind != "income" && clean.kind != "expense") ||
      clean.description.size() > kMaxItemDescription)
    throw PaymentError("treasuryItems.invalid");
  return clean;
}

void recordItemWrite(TransactionContext& tx, const DomainServices& services, const char* action,
                     const std::string& syncId) {
  services.audit->record(tx, {kItemsResourceKey, action, syncId, Json::object()});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, kItemsResourceKey, syncId);
}

}  // namespace

std::optional<TreasuryItem> findTreasuryItem(TransactionContext& tx, int64_t id) {
  const std::optional<Json> row = tx.getFirstAsync(
      std::string("SELECT ") + kItemColumns + " FROM treasury_items WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  return itemFromRow(*row);
}

TreasuryItem requireActiveTreasuryItem(TransactionContext& tx, int64_t id) {
  std::optional<TreasuryItem> item = findTreasuryItem(tx, id);
  if (!item || item->archivedAt)
    throw PaymentError("treasuryItems.notFound");
  return std::move(*item);
}

std::vector<TreasuryItem> listTreasuryItems(TransactionContext& tx,
                                            const TreasuryItemQuery& query) {
  const Json kind = query.kind ? Json(*query.kind) : Json();
  std::vector<TreasuryItem> items;
  for (const Json& row : tx.getAllAsync(
           std::string("SELECT ") + kItemColumns +
               " FROM treasury_items WHERE (? IS NULL OR kind = ?) AND (? OR archived_at IS "
               "NULL) AND name LIKE ? ESCAPE '\\' ORDER BY kind, name COLLATE NOCASE, id",
           {kind, kind, query.includeArchived, likeContainsPattern(query.search)}))
    items.push_back(itemFromRow(row));
  return items;
}

TreasuryItem createTreasuryItem(TransactionContext& tx, const TreasuryItemInput& input,
                                const DomainServices& services) {
  requirePermission(services, kItemsPermission, "create");
  const TreasuryItemInput clean = checkedItemInput(input);
  TreasuryItem item;
  tx.withSavepoint([&](TransactionContext& tx) {
    const std::string syncId = createSyncId("ti", *services.clock);
    const std::string now = nowIso(services);
    const int64_t id = tx.runAsync(
                             "INSERT INTO treasury_items (sync_id, name, kind, description, "
                             "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                             {syncId, clean.name, clean.kind, clean.description, now, now})
                           .lastInsertRowId;
    recordItemWrite(tx, services, "create", syncId);
    item = requireActiveTreasuryItem(tx, id);
  });
  return item;
}

TreasuryItem updateTreasuryItem(TransactionContext& tx, int64_t id, const TreasuryItemInput& input,
                                const DomainServices& services) {
  requirePermission(services, kItemsPermission, "update");
  const TreasuryItemInput clean = checkedItemInput(input);
  TreasuryItem item;
  tx.withSavepoint([&](TransactionContext& tx) {
    const TreasuryItem existing = requireActiveTreasuryItem(tx, id);
    tx.runAsync(
        "UPDATE treasury_items SET name = ?, kind = ?, description = ?, updated_at = ? "
        "WHERE id = ? AND archived_at IS NULL",
        {clean.name, clean.kind, clean.description, nowIso(services), id});
    recordItemWrite(tx, services, "update", existing.syncId);
    item = requireActiveTreasuryItem(tx, id);
  });
  return item;
}

TreasuryItem archiveTreasuryItem(TransactionContext& tx, int64_t id,
                                 const DomainServices& services) {
  requirePermission(services, kItemsPermission, "delete");
  TreasuryItem item;
  tx.withSavepoint([&](TransactionContext& tx) {
    const TreasuryItem existing = requireActiveTreasuryItem(tx, id);
    const std::string now = nowIso(services);
    tx.runAsync("UPDATE treasury_items SET archived_at = ?1, updated_at = ?1 WHERE id = ?2",
                {now, id});
    recordItemWrite(tx, services, "delete", existing.syncId);
    item = *findTreasuryItem(tx, id);
  });
  return item;
}

}  // namespace kestrova::app
