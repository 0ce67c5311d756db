/*
 * Decides whether an accounting write may go ahead, returning quietly or throwing at the first
 * obstacle. The write's own fields are checked first, then the pending inventory method, and last
 * the locks for each affected date. It only reads, so callers must run it before they write, in
 * the same transaction.
 */
#include "app/domain/ledger/closed_period_guard.h"

#include "app/domain/calendar/business_date.h"
#include "app/domain/ledger/ledger_errors.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

// A first inventory-method choice of a shared business is not written locally but queued for the
// server; until the server accepts it (and it arrives as a local revision) nothing may post.
bool inventoryMethodPending(SqlExecutor& sql) {
  // An intent stops counting once its record_id appears among the local revisions, whatever its
  // status. A conflict still blocks, because no accepted revision has arrived.
  return sql
      .getFirstAsync(
          "SELECT 1 AS pending FROM framework_sync_intents "
          "WHERE resource = 'inventory-policy-revisions' "
          "AND status IN ('queued', 'sending', 'conflict') "
          "AND record_id NOT IN (SELECT sync_id FROM inventory_policy_revisions) LIMIT 1")
      .has_value();
}

}  // namespace

void assertAccountingWriteAllowed(SqlExecutor& sql, const AccountingWrite& write) {
  if (trimAscii(write.sourceRevision).empty())
    throw PostingError("Accounting source revision is required", "source_revision_required");
  if (write.scope != "book" && write.scope != "inventory")
    throw PostingError("Invalid accounting scope " + write.scope, "invalid_scope");
  for (const std::string& date : write.affectedDates) {
    if (!parseBusinessDate(date))
      throw PostingError("Invalid accounting date for " + write.sourceRevision + ": " + date,
                         "invalid_accounting_date");
  }
  // This blocks both scopes, even when affectedDates is empty.
  if (inventoryMethodPending(sql))
    throw PostingError("Wait for the inventory method to sync before posting",
                       "coordination_pending");
  // The scope was checked above, so the SQL gains one of two fixed lists and no caller text.
  const std::string scopes = write.scope == "book" ? "('book')" : "('book', 'inventory')";
  for (const std::string& date : write.affectedDates) {
    // Dates compare as text, which for YYYY-MM-DD is calendar order, and both ends are inclusive.
    // If a date falls in a book lock ending 2024-03-31 and an inventory lock ending 2024-06-30,
    // the book lock is reported. The left join keeps a lock without a close row in force; its
    // close id is then passed as empty text.
    const std::optional<Json> lock = sql.getFirstAsync(
        "SELECT lock.scope AS scope, close.sync_id AS close_sync_id "
        "FROM accounting_locks AS lock "
        "LEFT JOIN accounting_closes AS close ON close.id = lock.close_id "
        "WHERE lock.active = 1 AND lock.scope IN " +
            scopes +
            " AND lock.starts_on <= ? AND lock.ends_on >= ? "
            "ORDER BY lock.scope = 'book' DESC, lock.ends_on DESC, lock.id LIMIT 1",
        {date, date});
    if (lock) {
      const Json& close = lock->at("close_sync_id");
      throw ClosedAccountingPeriodError(date, lock->at("scope").get<std::string>(),
                                        close.is_string() ? close.get<std::string>() : "",
                                        write.sourceRevision);
    }
  }
}

}  // namespace kestrova::app
