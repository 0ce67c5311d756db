// DesktopSqliteState: the open databases, their leases and the recovery log.
//
// One instance serves every database command. The database lock guards the whole map and is held
// by a command from lookup to the end of its SQL work, so database commands of all databases run
// one at a time and each connection is used by one thread at a time. The recovery lock is only
// taken while the database lock is held.
//
// Both locks are poisonable: a body that fails with anything other than CommandError while
// holding one leaves the state unusable, and every later command fails with
// "Desktop database lock is poisoned." (or the recovery lock's text). A CommandError thrown by a
// body is a planned rejection: the body leaves the state consistent and the lock stays usable.
// A body that only reads (readDatabases) may also run out of memory without poisoning: whatever
// it built is freed as the failure unwinds, and the state is as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "base/poisonable_mutex.h"
#include "host/core/command.h"
#include "host/database/database_messages.h"
#include "host/database/sqlite_connection.h"

namespace kestrova::host {

struct Lease {
  std::string requestId;
  std::string token;
  uint64_t epoch = 0;
};

struct DatabaseEntry {
  std::unique_ptr<SqliteConnection> connection;
  uint64_t generation = 0;
  uint64_t nextLeaseEpoch = 1;
  std::optional<Lease> lease;
  std::optional<std::string> fencedRequestId;
  std::optional<std::string> releasedToken;

  // Any use without a lease ends what is remembered about earlier leases.
  void clearLeaseMarkers() {
    fencedRequestId.reset();
    releasedToken.reset();
  }
};

struct RecoveryRecord {
  std::string databaseName;
  uint64_t connectionGeneration = 0;
  std::string leaseToken;
  std::string recoveryRequestId;
  bool operator==(const RecoveryRecord&) const = default;
};

using DatabaseMap = std::map<std::string, DatabaseEntry>;
using RecoveryLog = std::deque<RecoveryRecord>;

inline constexpr size_t kRecoveryLogCapacity = 64;

class DesktopSqliteState {
 public:
  // Runs body(DatabaseMap&) under the database lock and returns what it returns. A CommandError
  // from the body is rethrown after the lock is released, without poisoning it.
  template <typename Body>
  auto withDatabases(Body&& body) {
    return underLock(databases_, database_messages::kLockPoisoned, std::forward<Body>(body));
  }
  // The same for a body that changes nothing but what it may always change (lease markers) before
  // building its answer: std::bad_alloc from it rejects with failurePrefix + "out of memory"
  // and leaves the lock usable.
  template <typename Body>
  auto readDatabases(const char* failurePrefix, Body&& body) {
    return withDatabases([&](DatabaseMap& databases) {
      try {
        return body(databases);
      } catch (const std::bad_alloc&) {
        throw CommandError(std::string(failurePrefix) + "out of memory");
      }
    });
  }
  // The same for the recovery log; call only while holding the database lock.
  template <typename Body>
  auto withRecoveryLog(Body&& body) {
    return underLock(recoveryLog_, database_messages::kRecoveryLockPoisoned,
                     std::forward<Body>(body));
  }

  // The next connection generation (1, 2, 3, ... across all databases of the process).
  uint64_t takeGeneration() { return nextGeneration_.fetch_add(1); }

 private:
  template <typename T, typename Body>
  static auto underLock(PoisonableMutex<T>& mutex, const char* poisonedText, Body&& body) {
    std::exception_ptr rejection;
    {
      std::optional<typename PoisonableMutex<T>::Guard> guard;
      try {
        guard.emplace(mutex.lock());
      } catch (const PoisonedError&) {
        throw CommandError(poisonedText);
      }
      try {
        return body(**guard);
      } catch (const CommandError&) {
        rejection = std::current_exception();
      }
    }
    std::rethrow_exception(rejection);
  }

  PoisonableMutex<DatabaseMap> databases_;
  PoisonableMutex<RecoveryLog> recoveryLog_;
  std::atomic<uint64_t> nextGeneration_{1};
};

}  // namespace kestrova::host
