// The process-wide set of network printer endpoints that a conversation is using.
//
// An operation claims its endpoint before talking to the printer and releases it when done, so
// one process never holds two conversations with one printer (a second receipt would interleave
// with the first). A claim on a busy endpoint, or on a set whose lock a failed holder poisoned,
// throws PrintingError(printer_busy). Discovery only looks, and skips busy endpoints.
// Thread-safe.
#pragma once

#include <string>

namespace kestrova::host {

class BusyPrinterClaim {
 public:
  explicit BusyPrinterClaim(std::string endpoint);
  ~BusyPrinterClaim();
  BusyPrinterClaim(const BusyPrinterClaim&) = delete;
  BusyPrinterClaim& operator=(const BusyPrinterClaim&) = delete;

 private:
  std::string endpoint_;
};

bool isPrinterBusy(const std::string& endpoint);

}  // namespace kestrova::host
