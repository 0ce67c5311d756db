// Printing on network printers over raw TCP (configuration adapter "network-tcp"), and the
// commands printing_network_check, printing_network_test and printing_network_discover.
//
// prepare() turns the artifact into the model's jobs before the attempt changes; send() delivers
// them after the attempt is marked `submitting`:
//   model, endpoint, busy claim, checked marker (automatic attempts), copies, connect: a failure
//   here is `failed` with its code, since nothing can have printed;
//   receipt: the job once, then without its first five bytes for each further copy, the sending
//   side shut down, then the printer is listened to until it closes or stays quiet once it has
//   acknowledged every byte: a reset, an error or a time-out there is `unknown`;
//   labels: the label-mode check (a failure is still `failed`), then per page the job and the
//   check again (the printer answers once it has taken the page);
//   any failure once the first job byte may have left is `unknown` ("printing.outcome_unknown").
//
// Thread-safe: conversations with one endpoint are kept apart by the process-wide busy set.
#pragma once

#include <filesystem>
#include <memory>

#include "base/app_paths.h"
#include "host/printing/network_jobs.h"
#include "host/printing/network_options.h"
#include "host/printing/printer_markers.h"
#include "host/printing/printer_transport.h"

namespace kestrova::host {

class NetworkTransport final : public PrinterTransport {
 public:
  NetworkTransport(const AppPaths& paths, NetworkPrinterOptions options);

  std::string adapter() const override { return "network-tcp"; }
  void validateConfiguration(const Json& configuration) const override;
  bool requiresOutputHash() const override { return true; }
  std::unique_ptr<PreparedSubmission> prepare(
      const Json& attempt, const Artifact& artifact,
      const std::filesystem::path& printingFolder) const override;

  // The commands (argument objects as the command surface passes them).
  Json check(const Json& args) const;
  Json test(const Json& args) const;
  Json discover() const;

  // Delivers built jobs for an attempt that is `submitting` (prepared submissions call it).
  SubmissionOutcome send(const Json& attempt, const PrinterJobs& jobs) const;

 private:
  Json checkOrTest(const char* command, const Json& args, bool test) const;
  void checkNotSubmitting(const std::string& endpoint) const;

  std::filesystem::path roamingData_;
  CheckedPrinterMarkers markers_;
  std::shared_ptr<const PrinterDialer> dialer_;
  std::function<std::vector<LocalAddress>()> localAddresses_;
  NetworkTimings timings_;
};

}  // namespace kestrova::host
