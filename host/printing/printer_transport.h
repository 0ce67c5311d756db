// How a submission reaches a printer, one implementation per configuration adapter
// ("os-queue": the system spooler; "network-tcp": raw TCP printers).
//
// The printing service finds the transport by the configuration's adapter and drives it in two
// steps around the attempt journal:
//   1. prepare(), before the attempt changes: checks (or converts) the artifact for this
//      printer, throwing PrintingError(invalid_artifact) so that nothing is marked or sent;
//   2. send(), after the attempt is marked `submitting`: delivers the output and reports the
//      outcome. Printer problems are outcomes, not exceptions; an exception escaping send() is
//      recorded as an unknown outcome, since output may already be on its way.
// Implementations must be thread-safe: commands run concurrently.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "host/printing/artifact.h"

namespace kestrova::host {

struct SubmissionOutcome {
  std::string status;  // "accepted", "failed" or "unknown"
  std::optional<std::string> jobId;
  std::optional<std::string> errorCode;  // "printing." + code for failed and unknown

  static SubmissionOutcome accepted(std::optional<std::string> jobId) {
    return {"accepted", std::move(jobId), std::nullopt};
  }
  static SubmissionOutcome failed(const std::string& errorString) {
    return {"failed", std::nullopt, errorString};
  }
  static SubmissionOutcome unknown() {
    return {"unknown", std::nullopt, "printing.outcome_unknown"};
  }
};

// Output ready to be sent for one attempt. Dropping it releases whatever it holds (scratch files).
class PreparedSubmission {
 public:
  virtual ~PreparedSubmission() = default;
  virtual SubmissionOutcome send(const Json& attempt) = 0;
};

class PrinterTransport {
 public:
  virtual ~PrinterTransport() = default;

  // The configuration adapter this transport serves.
  virtual std::string adapter() const = 0;
  // The adapter's own configuration rules, after the shared ones passed (throws PrintingError).
  virtual void validateConfiguration(const Json& configuration) const = 0;
  // Whether a submission must carry the artifact hash of its exact bytes.
  virtual bool requiresOutputHash() const = 0;
  // printingFolder is the store's "printing" folder (for scratch files).
  virtual std::unique_ptr<PreparedSubmission> prepare(
      const Json& attempt, const Artifact& artifact,
      const std::filesystem::path& printingFolder) const = 0;
};

}  // namespace kestrova::host
