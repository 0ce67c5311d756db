/*
 * Turns the updater record into the JSON status that the front end polls, reading it under the
 * state's lock and translating a poisoned lock into a command rejection.
 */
#include "host/app/updater_state.h"

#include "host/core/command.h"

namespace kestrova::host {
namespace {

template <typename T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json updateStatusRecord(const UpdaterRecord& record) {
  Json status = Json::object();
  status["phase"] = record.phase;
  status["currentVersion"] = record.currentVersion;
  status["version"] = orNull(record.version);
  status["notes"] = orNull(record.notes);
  status["downloaded"] = record.downloaded;
  status["total"] = orNull(record.total);
  status["error"] = orNull(record.error);
  return status;
}

Json readUpdateStatus(UpdaterState& state) {
  try {
    // The guard lives until the JSON is built, so the fields all come from one moment.
    auto guard = state.lock();
    return updateStatusRecord(*guard);
  } catch (const PoisonedError&) {
    throw CommandError(kUpdaterUnavailable);
  }
}

}  // namespace kestrova::host
