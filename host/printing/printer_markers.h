// Checked-printer markers: an empty file per network printer in "network-printers-checked" under
// the local (machine) data folder, written when a test print or label-mode check succeeded on
// this installation and never deleted. Automatic printing needs one, so a till does not start
// sending receipts to an address nobody has tried. The file name is the lower-case SHA-256 of the
// endpoint (label printer) or of "xprinter-xp-k200:" + endpoint (receipt printer).
// Thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "host/printing/network_jobs.h"

namespace kestrova::host {

class CheckedPrinterMarkers {
 public:
  explicit CheckedPrinterMarkers(std::filesystem::path localData)
      : folder_(std::move(localData) / "network-printers-checked") {}

  // Throws PrintingError(storage_failed) when the folder cannot be looked at.
  bool has(NetworkModel model, const std::string& endpoint) const;
  // Creates the folder when missing; false when the marker could not be written.
  bool write(NetworkModel model, const std::string& endpoint) const;

  std::filesystem::path file(NetworkModel model, const std::string& endpoint) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace kestrova::host
