// The closed-period guard every accounting write passes: no posting dated inside an active lock of
// its scope, and none while the business's first inventory-method choice waits for the server.
//
// Locks live in accounting_locks (written by closes); an active lock closes every date in
// [starts_on, ends_on]. Scope "book" meets book locks only; scope "inventory" meets inventory and
// book locks. Reads only; runs in the caller's transaction.
#pragma once

#include <string>
#include <vector>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

struct AccountingWrite {
  std::string scope = "book";              // "book" or "inventory"
  std::vector<std::string> affectedDates;  // business dates the write touches
  std::string sourceRevision;              // "<kind>:<id>:<event>" or the writer's own revision
};

// Fails with PostingError "Accounting source revision is required" (blank revision), "Invalid
// accounting date for <revision>: <date>" (a date that is no business date), "Wait for the
// inventory method to sync before posting" (code coordination_pending), or
// ClosedAccountingPeriodError for the first active lock covering a date (book locks first, then
// the latest end).
void assertAccountingWriteAllowed(SqlExecutor& sql, const AccountingWrite& write);

}  // namespace kestrova::app
