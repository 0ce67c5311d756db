#include "app/printing/print_guards.h"

#include "app/platform/bridge/calling_convention.h"
#include "app/printing/printing_error.h"
#include "base/json_members.h"
#include "base/random.h"

namespace kestrova::app {
namespace {

std::string jobScope(const std::string& scope, const std::string& id) {
  return scope + ":job:" + id;
}

std::string guardScope(const std::string& scope, const std::string& key) {
  return scope + ":output:" + key;
}

std::string textOf(const Json& document, std::string_view name) {
  const Json& value = memberOrNull(document, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::string PrintGuards::nextRevision() {
  return std::to_string(clock_.nowMillis()) + "-" + std::to_string(++counter_) + "-" +
         randomUuidV4().substr(0, 8);
}

Json PrintGuards::read(const std::string& scope) {
  return invokeHostCommand(bridge_, "printing_settings_read", Json{{"scope", scope}});
}

void PrintGuards::write(const std::string& scope, Json value, const Json& expectedRevision) {
  invokeHostCommand(
      bridge_, "printing_settings_write",
      Json{{"scope", scope}, {"value", std::move(value)}, {"expectedRevision", expectedRevision}});
}

std::string PrintGuards::prepareJob(const std::string& scope, const std::string& jobId,
                                    const Json& snapshot) {
  const std::string revision = nextRevision();
  write(jobScope(scope, jobId),
        Json{{"schemaVersion", 1},
             {"revision", revision},
             {"id", jobId},
             {"status", "prepared"},
             {"createdAt", isoInstant(clock_.nowMillis())},
             {"snapshot", snapshot}},
        Json(nullptr));
  return revision;
}

std::string PrintGuards::runJob(const std::string& scope, const std::string& jobId,
                                const std::string& expectedRevision, const Output& output) {
  const std::string address = jobScope(scope, jobId);
  Json job = read(address);
  if (!job.is_object() || textOf(job, "status") != "prepared" ||
      textOf(job, "revision") != expectedRevision) {
    throw PrintingError("printing.outcome_unknown");
  }
  const auto advance = [&](const std::string& status) {
    const std::string previous = textOf(job, "revision");
    job["status"] = status;
    job["revision"] = nextRevision();
    write(address, job, previous);
  };
  advance("submitting");
  std::string status;
  try {
    status = output();
  } catch (...) {
    advance("unknown");
    throw;
  }
  advance(status);
  return status;
}

std::string PrintGuards::runGuarded(const std::string& scope, const std::string& key,
                                    const Output& output, bool force) {
  const std::string address = guardScope(scope, key);
  const Json previous = read(address);
  if (previous.is_object() && textOf(previous, "status") != "finished" && !force) {
    throw PrintingError("printing.outcome_unknown");
  }
  std::string revision = nextRevision();
  write(address, Json{{"schemaVersion", 1}, {"revision", revision}, {"status", "submitting"}},
        previous.is_object() ? memberOrNull(previous, "revision") : Json(nullptr));
  const auto finish = [&](const std::string& status) {
    const std::string next = nextRevision();
    write(address, Json{{"schemaVersion", 1}, {"revision", next}, {"status", status}}, revision);
    revision = next;
    return status;
  };
  std::string outcome;
  try {
    outcome = output();
  } catch (...) {
    finish("unknown");
    throw;
  }
  return finish(outcome == "accepted" ? "finished" : "unknown");
}

}  // namespace kestrova::app
