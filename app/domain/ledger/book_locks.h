// Book locks: an accountant closes the books up to a date, so that the posting engine refuses
// every posting dated on or before it (scope book, closed_period_guard.h), and lifts the newest
// lock again when a finished month must be corrected. Each lock and each lift leaves an audit
// record. Runs in a savepoint of the caller's transaction; failures are PostingError with the
// codes invalid_date, reason_required, lock_not_later ("Lock the books to a date after the
// current lock"), no_book_lock ("The books are not locked") and PermissionDeniedError.
#pragma once

#include <string>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// Locks every date up to endsOn (permission book-locks.create). Answers the lock.
Json lockBooksThrough(TransactionContext& tx, const DomainServices& services,
                      const std::string& endsOn, const std::string& reason);

// Lifts the active book lock that ends last (permission book-locks.delete). Answers it.
Json liftNewestBookLock(TransactionContext& tx, const DomainServices& services,
                        const std::string& reason);

// Every book lock, newest first.
Json listBookLocks(TransactionContext& tx);

}  // namespace kestrova::app
