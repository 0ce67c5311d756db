#include "host/database/running_queries.h"

#include <sqlite3.h>

namespace kestrova::host {
namespace {

// How many virtual machine steps run between two looks at the stop mark: often enough that a stop
// takes effect at once, rarely enough to cost nothing measurable.
constexpr int kStepsBetweenChecks = 1000;

}  // namespace

RunningQueries::Mark::Mark(RunningQueries& owner, std::string databaseName, sqlite3* connection)
    : owner_(owner), databaseName_(std::move(databaseName)), connection_(connection) {
  sqlite3_progress_handler(connection_, kStepsBetweenChecks, &Mark::progress, this);
  std::lock_guard<std::mutex> lock(owner_.mutex_);
  owner_.running_[databaseName_] = this;
}

RunningQueries::Mark::~Mark() {
  {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.running_.erase(databaseName_);
  }
  sqlite3_progress_handler(connection_, 0, nullptr, nullptr);
}

int RunningQueries::Mark::progress(void* mark) {
  return static_cast<Mark*>(mark)->stopped_.load() ? 1 : 0;
}

bool RunningQueries::interrupt(const std::string& databaseName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = running_.find(databaseName);
  if (found == running_.end())
    return false;
  found->second->stopped_ = true;
  // Also stops work that runs long between two steps of the virtual machine (a large sort).
  sqlite3_interrupt(found->second->connection_);
  return true;
}

}  // namespace kestrova::host
