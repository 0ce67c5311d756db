// A database file opened directly with SQLite (DirectSqliteConnection) behind a real
// TransactionCoordinator, for tools, benchmarks and tests. Business code receives the same
// TransactionContext and PlainAccessExecutor as in the application, with the same rules: rows as
// the host gives them, savepoints whose after-commit effects are dropped when they roll back,
// after-commit effects once the outermost COMMIT succeeded, transaction-control SQL refused on a
// context or plain access.
//
//   transaction(work)   BEGIN IMMEDIATE, work(TransactionContext&), COMMIT or ROLLBACK, effects;
//                       returns what work returns
//   access(work)        work(PlainAccessExecutor&): statements autocommit one by one
//   connection()        the whole handle, for migrations (they send their own BEGIN / COMMIT
//                       through execAsync); use it only between units of work
//
// Thread-safe through the coordinator (calls from several threads run one at a time, in call
// order); connection() is not.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "app/platform/database/direct_sqlite_connection.h"
#include "app/platform/database/handle_transaction.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

class DirectDatabase {
 public:
  // Opens (creating when missing) the file. Throws DatabaseError when it cannot be opened.
  // Errors of after-commit and rollback effects go to reportError (dropped when empty).
  explicit DirectDatabase(const std::filesystem::path& file, ErrorReporter reportError = {});

  template <typename Work>
  auto transaction(Work&& work) {
    return coordinator_.transaction(identity_, handleAcquirer(*connection_),
                                    std::forward<Work>(work));
  }

  template <typename Work>
  auto access(Work&& work) {
    return coordinator_.access(identity_, handleAcquirer(*connection_), std::forward<Work>(work));
  }

  SqlDatabase& connection() { return *connection_; }
  const WorkspaceIdentity& identity() const { return identity_; }

 private:
  std::unique_ptr<DirectSqliteConnection> connection_;
  WorkspaceIdentity identity_;
  TransactionCoordinator coordinator_;
};

}  // namespace kestrova::app
