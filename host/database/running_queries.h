// The read-only queries running now, one per database at most, so that another thread can stop
// one (a report the user no longer wants) without waiting for the database lock it holds.
//
// A query registers its connection for the time it runs (a Mark registers on construction and
// unregisters on destruction) while its command holds the database lock; the connection therefore
// stays open for as long as it is registered. interrupt() takes only this registry's own lock and
// marks the query stopped: the query then fails ("interrupted") and its command answers with that
// failure; the connection and any transaction around the read stay usable. A stop that arrives
// before the query's first step still stops it: the mark is read by a progress handler the Mark
// installs for its lifetime (SQLite's own interrupt alone is forgotten when a statement starts on
// an idle connection). Only statements that write nothing are registered, so an interrupt never
// stops a write (which would roll back the transaction around it behind its owner's back).
// Thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

struct sqlite3;

namespace kestrova::host {

class RunningQueries {
 public:
  // Registers connection as running a query of databaseName until the mark is destroyed.
  class Mark {
   public:
    Mark(RunningQueries& owner, std::string databaseName, sqlite3* connection);
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

   private:
    friend class RunningQueries;
    static int progress(void* mark);

    RunningQueries& owner_;
    std::string databaseName_;
    sqlite3* connection_;
    std::atomic<bool> stopped_{false};
  };

  // Stops the query running on databaseName; false when none runs.
  bool interrupt(const std::string& databaseName);

 private:
  std::mutex mutex_;
  std::map<std::string, Mark*> running_;
};

}  // namespace kestrova::host
