// The transaction coordinator of one page: a strictly first-in-first-out ticket queue that admits
// one unit of database work at a time (plain access, a transaction, or maintenance), the uncertain
// state after an outcome that could not be observed, recovery receipts, and transaction contexts
// with nested savepoints. STABLE INTERFACE: business code receives TransactionContext.
//
// Admission. access() and transaction() take their ticket when called (so completion follows call
// order) unless maintenance is pending, in which case they fail at once with
// DatabaseAdmissionClosedError and nothing is queued. maintenance() closes admission from the
// moment it is called until its task settles; work queued before it still runs first.
//
// Uncertain state. A TransactionOutcomeUnknownError (a lost BEGIN / COMMIT / ROLLBACK answer, a
// failed release, a grant that could not be confirmed) makes every later access and transaction
// fail with DatabaseUncertainError ("Database must be closed after an uncertain transaction
// outcome.") until didClose() (called by the runtime after a successful close).
//
// Threads. Every call blocks its thread until the work is done; the work runs on the calling
// thread. Calls from several threads queue in the order they took their tickets. A unit of work
// that calls the same coordinator again from its own thread would wait for itself: that is refused
// with an error instead of hanging.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

// What the coordinator drives: one leased (or otherwise exclusive) connection.
class TransactionAdapter {
 public:
  virtual ~TransactionAdapter() = default;
  // Transaction-control SQL (BEGIN IMMEDIATE, COMMIT, ROLLBACK, SAVEPOINT ...), sent as a batch.
  virtual void control(const std::string& sql) = 0;
  virtual RunResult run(const std::string& sql, const SqlParams& params) = 0;
  virtual std::vector<Json> getAll(const std::string& sql, const SqlParams& params) = 0;
  // Gives the connection back (leased adapters release their lease).
  virtual void release() {}
};

using AdapterAcquirer =
    std::function<std::unique_ptr<TransactionAdapter>(const WorkspaceIdentity& identity)>;
using ErrorReporter = std::function<void(std::exception_ptr error)>;

// Proof that the database was closed (its leases recovered) for this identity; a transaction
// started with the current receipt is a recovered transaction.
struct RecoveryReceipt {
  WorkspaceIdentity identity;
  uint64_t serial = 0;
};
using RecoveryReceiptPtr = std::shared_ptr<const RecoveryReceipt>;

namespace detail {
struct TransactionState;
struct Scope;

// Runs work(arg) through core, which receives a void(Arg&) function; returns work's result.
template <typename Arg, typename Work, typename Core>
auto runCapturing(Work&& work, Core&& core) {
  using Result = std::invoke_result_t<Work&, Arg&>;
  if constexpr (std::is_void_v<Result>) {
    core([&](Arg& arg) { work(arg); });
  } else {
    std::optional<Result> result;
    core([&](Arg& arg) { result.emplace(work(arg)); });
    return std::move(*result);
  }
}
}  // namespace detail

// The executor a transaction's work receives. One statement or savepoint at a time: a second
// call while one is in flight fails with "Transaction context is busy; await work and use the
// nested context.". A failed statement invalidates the context (later calls fail with
// "Transaction context is invalidated by a SQL failure." and the transaction rolls back even when
// the work caught the error); a context used after its work returned fails with "Transaction
// context is completed or invalidated.". Transaction and lifecycle SQL is refused (scoped_sql.h).
// Copies are handles to the same scope. Thread-safe.
class TransactionContext final : public SqlExecutor {
 public:
  explicit TransactionContext(std::shared_ptr<detail::Scope> scope) : scope_(std::move(scope)) {}

  const WorkspaceIdentity& identity() const;
  // Effects that run after the outermost COMMIT succeeded (in registration order), or after the
  // transaction rolled back (in reverse order). A savepoint that rolls back runs its own rollback
  // effects at once. An effect that fails is reported and skipped; it never fails the transaction.
  // Registering is refused like a statement on a context that is busy, invalidated or completed.
  void afterCommit(std::function<void()> effect);
  void afterRollback(std::function<void()> effect);

  // Runs work inside "SAVEPOINT scoped_N". On success the savepoint is released and the work's
  // effects join this context; on failure it is rolled back to and released, its rollback effects
  // run at once, and the work's failure is raised (this context stays usable).
  template <typename Work>
  auto withSavepoint(Work&& work) {
    return detail::runCapturing<TransactionContext>(
        std::forward<Work>(work),
        [this](const std::function<void(TransactionContext&)>& body) { savepoint(body); });
  }

  // True for contexts of a transaction started with a recovery receipt.
  bool isRecovered() const;

 protected:
  RunResult doRun(const std::string& sql, const SqlParams& params) override;
  std::vector<Json> doGetAll(const std::string& sql, const SqlParams& params) override;

 private:
  void savepoint(const std::function<void(TransactionContext&)>& body);
  std::shared_ptr<detail::Scope> scope_;
};

// Fails with "A confirmed database recovery fence is required." unless context belongs to a
// transaction started with a recovery receipt.
void assertRecoveredTransactionContext(const TransactionContext& context);

// The executor of plain access: statements autocommit one by one; control() always fails with
// "Standalone transaction control is prohibited.".
class PlainAccessExecutor final : public SqlExecutor {
 public:
  explicit PlainAccessExecutor(TransactionAdapter& adapter) : adapter_(adapter) {}
  void control(const std::string& sql);
  // A batch without parameters (scoped-SQL rule applies to its start).
  void exec(const std::string& sql);

 protected:
  RunResult doRun(const std::string& sql, const SqlParams& params) override;
  std::vector<Json> doGetAll(const std::string& sql, const SqlParams& params) override;

 private:
  TransactionAdapter& adapter_;
};

class TransactionCoordinator {
 public:
  explicit TransactionCoordinator(ErrorReporter reportError = {});
  TransactionCoordinator(const TransactionCoordinator&) = delete;
  TransactionCoordinator& operator=(const TransactionCoordinator&) = delete;

  // One unit of plain access: acquire, run work(executor), always release.
  template <typename Work>
  auto access(const WorkspaceIdentity& identity, const AdapterAcquirer& acquire, Work&& work) {
    return detail::runCapturing<PlainAccessExecutor>(
        std::forward<Work>(work), [&](const std::function<void(PlainAccessExecutor&)>& body) {
          accessCore(identity, acquire, body);
        });
  }

  // One transaction: acquire, BEGIN IMMEDIATE, work(context), COMMIT (or ROLLBACK), release,
  // then the effects. With a receipt the transaction is a recovered one (the receipt must be the
  // current one and name the same workspace).
  template <typename Work>
  auto transaction(const WorkspaceIdentity& identity, const AdapterAcquirer& acquire, Work&& work,
                   RecoveryReceiptPtr receipt = nullptr) {
    return detail::runCapturing<TransactionContext>(
        std::forward<Work>(work), [&](const std::function<void(TransactionContext&)>& body) {
          transactionCore(identity, acquire, body, receipt);
        });
  }

  // Closes admission at once, waits for drained (if given), calls admitted (if given), then runs
  // task in its turn. Admission reopens when the task settles, unless keepClosed is set and the
  // task succeeded (the page is shutting down for good).
  void maintenance(const std::function<void()>& task, const std::function<void()>& drained = {},
                   const std::function<void()>& admitted = {}, bool keepClosed = false);

  // The database was closed: the uncertain state and the receipt end.
  void didClose();
  // A new receipt for identity; fails with "Database ownership remains unresolved." while
  // uncertain.
  RecoveryReceiptPtr captureRecoveryReceipt(const WorkspaceIdentity& identity);

  bool uncertain() const;
  bool admissionClosed() const;
  // True on the thread whose unit of work (access, transaction or maintenance task) is running.
  bool servingThisThread() const;
  // Enters the uncertain state with cause (reported).
  void markUncertain(std::exception_ptr cause);
  void report(std::exception_ptr error) const;
  uint64_t nextSavepointNumber();

 private:
  class Turn;
  uint64_t admit(bool bypassAdmission);
  void accessCore(const WorkspaceIdentity& identity, const AdapterAcquirer& acquire,
                  const std::function<void(PlainAccessExecutor&)>& work);
  void transactionCore(const WorkspaceIdentity& identity, const AdapterAcquirer& acquire,
                       const std::function<void(TransactionContext&)>& work,
                       const RecoveryReceiptPtr& receipt);
  void throwIfUncertainLocked() const;

  const ErrorReporter reportError_;
  mutable std::mutex mutex_;
  std::condition_variable turnChanged_;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
  std::thread::id servingThread_;
  int pendingMaintenance_ = 0;
  bool uncertain_ = false;
  std::exception_ptr uncertainCause_;
  RecoveryReceiptPtr receipt_;
  uint64_t receiptSerial_ = 0;
  uint64_t savepointCounter_ = 0;
};

}  // namespace kestrova::app
