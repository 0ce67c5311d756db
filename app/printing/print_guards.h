// Print work that is not a receipt attempt, kept crash-safe in the host's printing settings
// documents with compare-and-swap on their revision: operational print jobs and output guards.
//
// - A job (scope + ":job:" + id) is written as "prepared" with its snapshot. Running it needs the
//   job still "prepared" at the revision it was written with; it goes to "submitting", then to
//   the output's status, or to "unknown" when the output throws (the output may have happened).
// - A guard (scope + ":output:" + key) lets one output of that name run at a time: it refuses to
//   start while an earlier guard of the name is not "finished" (unless forced), goes to
//   "submitting", then to "finished", or to "unknown" when the output failed or its outcome is
//   not known.
// Refusals are PrintingError("printing.outcome_unknown"); a lost compare-and-swap is the host's
// "printing.configuration_changed". Not thread-safe; the bridge is.
#pragma once

#include <functional>
#include <string>

#include "app/platform/bridge/host_bridge.h"
#include "base/clock.h"
#include "base/json.h"

namespace kestrova::app {

class PrintGuards {
 public:
  // output returns the outcome's status ("accepted", "failed", "unknown", ...).
  using Output = std::function<std::string()>;

  PrintGuards(HostBridge& bridge, const Clock& clock) : bridge_(bridge), clock_(clock) {}

  // Writes the job as prepared; returns its revision.
  std::string prepareJob(const std::string& scope, const std::string& jobId, const Json& snapshot);
  // Runs the output of a prepared job; returns the status recorded for it.
  std::string runJob(const std::string& scope, const std::string& jobId,
                     const std::string& expectedRevision, const Output& output);
  // Runs the output under the guard of its name; returns the guard's final status.
  std::string runGuarded(const std::string& scope, const std::string& key, const Output& output,
                         bool force = false);

  Json read(const std::string& scope);

 private:
  void write(const std::string& scope, Json value, const Json& expectedRevision);
  std::string nextRevision();

  HostBridge& bridge_;
  const Clock& clock_;
  uint64_t counter_ = 0;
};

}  // namespace kestrova::app
