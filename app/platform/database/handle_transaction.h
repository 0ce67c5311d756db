// Transactions on a whole database handle that the caller holds for itself (a DesktopDatabaseHandle
// during a workspace open, a DirectSqliteConnection), with the coordinator's rules: the work gets a
// TransactionContext with its savepoints, effects and refusal of transaction-control SQL.
//
// HandleTransactionAdapter borrows the handle: releasing it does nothing, the caller keeps it.
// transactionOnHandle runs one transaction under a coordinator of its own, so it must only be used
// where nothing else sends statements to the handle meanwhile (the caller's own exclusive use).
#pragma once

#include <utility>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

class HandleTransactionAdapter final : public TransactionAdapter {
 public:
  explicit HandleTransactionAdapter(SqlDatabase& handle) : handle_(handle) {}
  void control(const std::string& sql) override { handle_.execAsync(sql); }
  RunResult run(const std::string& sql, const SqlParams& params) override {
    return handle_.runAsync(sql, params);
  }
  std::vector<Json> getAll(const std::string& sql, const SqlParams& params) override {
    return handle_.getAllAsync(sql, params);
  }

 private:
  SqlDatabase& handle_;
};

// An acquirer that hands out adapters over handle.
inline AdapterAcquirer handleAcquirer(SqlDatabase& handle) {
  return [&handle](const WorkspaceIdentity&) -> std::unique_ptr<TransactionAdapter> {
    return std::make_unique<HandleTransactionAdapter>(handle);
  };
}

// BEGIN IMMEDIATE, work(TransactionContext&), COMMIT (or ROLLBACK), then the effects; returns
// what work returns. Failures of effects go to reportError (dropped when empty).
template <typename Work>
auto transactionOnHandle(SqlDatabase& handle, const WorkspaceIdentity& identity, Work&& work,
                         ErrorReporter reportError = {}) {
  TransactionCoordinator coordinator(std::move(reportError));
  return coordinator.transaction(identity, handleAcquirer(handle), std::forward<Work>(work));
}

}  // namespace kestrova::app
