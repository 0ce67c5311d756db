// The background-operation boundary of one page: background work (sync, housekeeping) is bound to
// the workspace identity and a generation, and maintenance (close, replace, restore, shutdown)
// suspends it, waits for its database work to drain, and bumps the generation so that work started
// before cannot continue afterwards (WorkspaceOperationCancelledError). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

struct BackgroundIdentity {
  std::string accountId;
  std::string databaseName;
  uint64_t generation = 0;
  WorkspaceIdentity workspace() const { return {accountId, databaseName}; }
};

class BackgroundOperations;

class BackgroundOperation {
 public:
  BackgroundOperation(BackgroundOperations& owner, BackgroundIdentity identity)
      : owner_(owner), identity_(std::move(identity)) {}

  const BackgroundIdentity& identity() const { return identity_; }
  // Fails with WorkspaceOperationCancelledError when the boundary is suspended, the generation
  // moved, or the active workspace is another one.
  void assertCurrent() const;
  // Called when maintenance suspends background work; returns a function that unsubscribes.
  std::function<void()> onCancel(std::function<void()> callback);

  // Runs work() as counted database work of the boundary (checked before and after).
  template <typename Work>
  auto database(Work&& work) {
    Counted counted(*this);
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      assertCurrent();
    } else {
      auto result = work();
      assertCurrent();
      return result;
    }
  }

 private:
  struct Counted {
    explicit Counted(const BackgroundOperation& operation);
    ~Counted();
    BackgroundOperations& owner;
  };
  BackgroundOperations& owner_;
  BackgroundIdentity identity_;
};

class BackgroundOperations {
 public:
  using ActiveIdentity = std::function<std::optional<WorkspaceIdentity>()>;
  explicit BackgroundOperations(ActiveIdentity activeIdentity);

  std::shared_ptr<BackgroundOperation> start();
  // The operation that follows op after exactly one maintenance passed.
  std::shared_ptr<BackgroundOperation> startAfterReplacement(const BackgroundOperation& op);
  // An operation for identity, or nullptr while suspended.
  std::shared_ptr<BackgroundOperation> capture(const BackgroundIdentity& identity);

  struct Suspension {
    bool hasAdmitted = false;       // database work was in flight when suspending
    std::function<void()> drained;  // blocks until that work is done
    std::function<void()> resume;   // effective once
  };
  Suspension suspend();
  void onResume(std::function<void()> callback);
  std::function<void()> subscribeIdentity(std::function<void()> callback);
  std::optional<BackgroundIdentity> currentIdentity() const;
  // JSON array [accountId, databaseName, "suspended"|"ready", generation] or "uninitialized".
  std::string identityKey() const;

  bool isCurrent(const BackgroundIdentity& identity) const;

 private:
  friend class BackgroundOperation;
  void enterDatabase();
  void leaveDatabase();
  std::function<void()> addCancel(std::function<void()> callback);
  void notifyIdentity();

  ActiveIdentity activeIdentity_;
  mutable std::mutex mutex_;
  std::condition_variable drained_;
  uint64_t generation_ = 0;
  int suspensions_ = 0;
  int inFlight_ = 0;
  uint64_t nextListener_ = 1;
  std::map<uint64_t, std::function<void()>> cancelCallbacks_;
  std::map<uint64_t, std::function<void()>> identityListeners_;
  std::vector<std::function<void()>> resumeCallbacks_;
};

}  // namespace kestrova::app
