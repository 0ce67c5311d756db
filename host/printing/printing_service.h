// The printing service: settings documents, legacy printer profiles, the attempt journal and
// submission to printers.
//
// Each operation takes the command's argument object ({"request": {...}}), opens its own store
// connection when it first needs one and drops it before returning. Failures throw
// PrintingError ("printing." + code); a request whose members have the wrong types is rejected
// by RecordReader with the framework's text. The journal promise: an attempt is marked
// `submitting` in a committed transaction before any byte is sent, gets its outcome recorded
// afterwards, and an outcome that cannot be known becomes `unknown`, never a silent resend.
//
// Thread-safe: operations run concurrently on worker threads (and in other processes); the store
// serialises their writes with BEGIN IMMEDIATE and its unique indexes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/app_paths.h"
#include "base/json.h"
#include "host/printing/helper_runner.h"
#include "host/printing/network_options.h"
#include "host/printing/printer_transport.h"

namespace kestrova::host {

class NetworkTransport;
class SpoolerTransport;
class PrintingStore;

// How the printing commands reach printers. Defaults are the production values.
struct PrintingOptions {
  std::filesystem::path helperProgram;  // empty: defaultPrintHelperPath()
  std::chrono::milliseconds helperTimeLimit = kHelperTimeLimit;
  // Network printers: the dialer, the local addresses for discovery and the time limits.
  NetworkPrinterOptions network;
  // Transports besides the built-in ones; one with the adapter of a built-in one replaces it
  // for submissions.
  std::vector<std::shared_ptr<const PrinterTransport>> transports;
};

class PrintingService {
 public:
  PrintingService(const AppPaths& paths, const PrintingOptions& options);
  ~PrintingService();

  Json settingsRead(const Json& args) const;
  Json settingsWrite(const Json& args) const;
  Json read(const Json& args) const;
  Json configure(const Json& args) const;
  Json reserve(const Json& args) const;
  Json submit(const Json& args) const;
  Json discover() const;
  Json networkDiscover() const;
  Json networkCheck(const Json& args) const;
  Json networkTest(const Json& args) const;

 private:
  struct Started;
  const PrinterTransport& transportFor(const Json& configuration) const;
  void validateConfiguration(const Json& configuration) const;
  Started startSubmission(PrintingStore& store, const std::string& scope,
                          const std::string& attemptId, const Artifact& artifact) const;

  std::filesystem::path roamingData_;
  std::shared_ptr<const SpoolerTransport> spooler_;
  std::shared_ptr<const NetworkTransport> network_;
  std::vector<std::shared_ptr<const PrinterTransport>> transports_;
};

}  // namespace kestrova::host
