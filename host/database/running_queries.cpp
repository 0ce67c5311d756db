#include "host/database/running_queries.h"

#include <sqlite3.h>

namespace kestrova::host {

RunningQueries::Mark::Mark(RunningQueries& owner, std::string databaseName, sqlite3* connection)
    : owner_(owner), databaseName_(std::move(databaseName)) {
  std::lock_guard<std::mutex> lock(owner_.mutex_);
  owner_.running_[databaseName_] = connection;
}

RunningQueries::Mark::~Mark() {
  std::lock_guard<std::mutex> lock(owner_.mutex_);
  owner_.running_.erase(databaseName_);
}

bool RunningQueries::interrupt(const std::string& databaseName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = running_.find(databaseName);
  if (found == running_.end())
    return false;
  sqlite3_interrupt(found->second);
  return true;
}

}  // namespace kestrova::host
