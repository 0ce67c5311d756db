// Printing on installed printer queues through the print helper program.
//
// A submission writes the artifact to a scratch folder named after the attempt id inside the
// "printing" folder ("receipt.png", "receipt.pdf", "request.json"), runs the helper with
// DOVIK_PRINT_REQUEST naming the request file, and maps its one-line JSON answer to an outcome:
//   - scratch files could not be written: failed, "printing.storage_failed";
//   - the helper says "failed" (nothing was sent): failed, "printing.queue_unavailable";
//   - the helper says "accepted" and exits with 0: accepted, with its job id when it gives one;
//   - anything else (no answer, an unreadable one, a time-out, a helper that could not start, a
//     request file that could not be written): unknown, "printing.outcome_unknown".
// The scratch folder goes when the prepared submission is dropped. Thread-safe.
#pragma once

#include "host/printing/helper_runner.h"
#include "host/printing/printer_transport.h"

namespace kestrova::host {

class SpoolerTransport final : public PrinterTransport {
 public:
  explicit SpoolerTransport(HelperRunner runner) : runner_(std::move(runner)) {}

  std::string adapter() const override { return "os-queue"; }
  void validateConfiguration(const Json&) const override {}
  bool requiresOutputHash() const override { return false; }
  std::unique_ptr<PreparedSubmission> prepare(
      const Json& attempt, const Artifact& artifact,
      const std::filesystem::path& printingFolder) const override;

  // printing_discover: the installed queues, each with default capabilities when the helper
  // gives none. Throws PrintingError(queue_unavailable or queue_timeout).
  Json discover() const;

 private:
  HelperRunner runner_;
};

// The outcome a helper's run stands for.
SubmissionOutcome spoolerOutcome(const HelperResult& result);

}  // namespace kestrova::host
