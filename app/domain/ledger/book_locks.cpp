#include "app/domain/ledger/book_locks.h"

#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/platform/database/sql_rows.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

constexpr const char* kBookLocks = "book-locks";

std::optional<Json> newestBookLock(TransactionContext& tx) {
  return tx.getFirstAsync(
      "SELECT id, scope, starts_on, ends_on, source_revision, active, created_at, updated_at FROM "
      "accounting_locks WHERE scope = 'book' AND active = 1 ORDER BY ends_on DESC, id DESC LIMIT "
      "1");
}

std::string requireReason(const std::string& reason) {
  const std::string trimmed(trimAscii(reason));
  if (trimmed.empty())
    throw PostingError("Enter a reason for locking or unlocking the books", "reason_required");
  return trimmed;
}

Json lockRow(TransactionContext& tx, int64_t id) {
  return *tx.getFirstAsync(
      "SELECT id, scope, starts_on, ends_on, source_revision, active, created_at, updated_at FROM "
      "accounting_locks WHERE id = ?",
      {id});
}

}  // namespace

Json lockBooksThrough(TransactionContext& tx, const DomainServices& services,
                      const std::string& endsOn, const std::string& reason) {
  requirePermission(services, kBookLocks, "create");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    try {
      assertBusinessDate(endsOn);
    } catch (const std::exception&) {
      throw PostingError("Enter a valid lock date", "invalid_date");
    }
    const std::string why = requireReason(reason);
    if (const auto current = newestBookLock(scoped);
        current && textMember(*current, "ends_on") >= endsOn)
      throw PostingError("Lock the books to a date after the current lock", "lock_not_later");
    const std::string revision = createSyncId("book-lock", *services.clock);
    const std::string now = nowIso(services);
    const int64_t id = scoped
                           .runAsync(
                               "INSERT INTO accounting_locks (scope, starts_on, ends_on, "
                               "source_revision, active, created_at, updated_at) VALUES ('book', "
                               "'0001-01-01', ?, ?, 1, ?, ?)",
                               {endsOn, revision, now, now})
                           .lastInsertRowId;
    if (services.audit != nullptr)
      services.audit->record(
          scoped, {kBookLocks, "create", revision, Json{{"endsOn", endsOn}, {"reason", why}}});
    return lockRow(scoped, id);
  });
}

Json liftNewestBookLock(TransactionContext& tx, const DomainServices& services,
                        const std::string& reason) {
  requirePermission(services, kBookLocks, "delete");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const std::string why = requireReason(reason);
    const auto current = newestBookLock(scoped);
    if (!current)
      throw PostingError("The books are not locked", "no_book_lock");
    const int64_t id = integerMember(*current, "id");
    scoped.runAsync("UPDATE accounting_locks SET active = 0, updated_at = ? WHERE id = ?",
                    {nowIso(services), id});
    if (services.audit != nullptr)
      services.audit->record(scoped,
                             {kBookLocks, "delete", textMember(*current, "source_revision"),
                              Json{{"endsOn", textMember(*current, "ends_on")}, {"reason", why}}});
    return lockRow(scoped, id);
  });
}

Json listBookLocks(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT id, scope, starts_on, ends_on, source_revision, active, created_at, updated_at "
           "FROM accounting_locks WHERE scope = 'book' ORDER BY ends_on DESC, id DESC"))
    rows.push_back(row);
  return rows;
}

}  // namespace kestrova::app
