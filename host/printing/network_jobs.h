// The two network printer models and the bytes they are sent.
//
// The receipt model (`xprinter-xp-k200`) takes ESC/POS raster graphics on a 576-dot head: one job
// per artifact, the raster in GS v 0 bands of up to 32 rows, then a three-line feed and a partial
// cut. The label model (`xprinter-xp-300b`) takes TSPL: one job per page (label row), each with its
// own SIZE ... BITMAP header and PRINT 1,1.
//
// The artifact's PNG becomes a 1-bit raster N dots wide (576 for receipts, the image width for
// labels): an image wider than N is cropped equally on both sides, a narrower one centred. A dot is
// black when its luminance, composited over white, is at most 167.99: v * a + (255 - a) * 255 is at
// most 42839, with v = (299 R + 587 G + 114 B) / 1000 and alpha a.
//
// Failures throw PrintingError. Thread-safe (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "host/printing/artifact.h"

namespace kestrova::host {

inline constexpr const char* kReceiptModelId = "xprinter-xp-k200";
inline constexpr const char* kLabelModelId = "xprinter-xp-300b";
inline constexpr uint32_t kReceiptHeadDots = 576;

enum class NetworkModel { Receipt, Label };

// The model of a model id; nullopt for any other id.
std::optional<NetworkModel> networkModel(std::string_view modelId);
// The configuration's model, or PrintingError(network_model_required).
NetworkModel requireNetworkModel(const Json& configuration);

// The rules of adapter "network-tcp", after the shared configuration rules passed: the endpoint
// (invalid_network_address), the model, 203 dpi and a paper width of 20 to 80 mm
// (network_model_required), receipt paper inside the 72 mm head (network_receipt_paper_required)
// and a row gap on gap or black-mark label stock (network_gap_required).
void validateNetworkConfiguration(const Json& configuration);

// The first bytes of every receipt job: initialise (ESC @) and left alignment (ESC a 0).
inline constexpr std::string_view kReceiptJobStart("\x1b\x40\x1b\x61\x00", 5);

struct PrinterJobs {
  NetworkModel model = NetworkModel::Receipt;
  std::vector<std::string> jobs;  // one per page
};

// Checks the configuration and the artifact (its hash, limits and PNG) and builds the jobs.
// Failures: invalid_artifact, invalid_configuration and the network configuration codes.
PrinterJobs buildPrinterJobs(const Artifact& artifact, const Json& configuration);

// A page as 1-bit rows, most significant bit the leftmost dot.
struct MonoPage {
  uint32_t bytesPerRow = 0;
  uint32_t rows = 0;
  std::string bits;
};

// The receipt bytes of one raster page (exposed for the benchmark and the encoder's tests).
std::string receiptJob(const MonoPage& page);

}  // namespace kestrova::host
