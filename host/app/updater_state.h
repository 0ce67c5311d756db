// The updater state that the front end polls, and its status record.
//
// One instance per host, behind a poisonable lock: a holder that failed inside makes every update
// command fail with "Updater state is unavailable.". Checking, downloading and installing come with
// the updates module; the foundation registers the state in phase "idle" with the running version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/poisonable_mutex.h"

namespace kestrova::host {

struct UpdaterRecord {
  std::string phase = "idle";
  std::string currentVersion;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  std::optional<std::string> error;
};

using UpdaterState = PoisonableMutex<UpdaterRecord>;

inline constexpr const char* kUpdaterUnavailable = "Updater state is unavailable.";

// {phase, currentVersion, version, notes, downloaded, total, error}; absent optionals are null.
Json updateStatusRecord(const UpdaterRecord& record);

// The status of the state; throws CommandError(kUpdaterUnavailable) when the lock is poisoned.
Json readUpdateStatus(UpdaterState& state);

}  // namespace kestrova::host
