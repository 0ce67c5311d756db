// The printing commands' failures: "printing." followed by an error code.
//
// The front end takes the code after "printing." and shows its own text for it; the English texts
// below are kept with the codes so that diagnostics and tools can show the same words.
#pragma once

#include <string>
#include <string_view>

#include "host/core/command.h"

namespace kestrova::host {

namespace printing_code {
inline constexpr const char* kInvalidScope = "invalid_scope";
inline constexpr const char* kInvalidConfiguration = "invalid_configuration";
inline constexpr const char* kInvalidAttempt = "invalid_attempt";
inline constexpr const char* kInvalidArtifact = "invalid_artifact";
inline constexpr const char* kAttemptMissing = "attempt_missing";
inline constexpr const char* kReceiptTooLong = "receipt_too_long";
inline constexpr const char* kConfigurationChanged = "configuration_changed";
inline constexpr const char* kHostUpdateRequired = "host_update_required";
inline constexpr const char* kPrinterBusy = "printer_busy";
inline constexpr const char* kStorageFailed = "storage_failed";
inline constexpr const char* kQueueUnavailable = "queue_unavailable";
inline constexpr const char* kQueueTimeout = "queue_timeout";
inline constexpr const char* kOutcomeUnknown = "outcome_unknown";
inline constexpr const char* kExpired = "expired";
// Network printers.
inline constexpr const char* kNetworkConnection = "network_connection";
inline constexpr const char* kNetworkSetupRequired = "network_setup_required";
inline constexpr const char* kNetworkLabelModeRequired = "network_label_mode_required";
inline constexpr const char* kNetworkModelRequired = "network_model_required";
inline constexpr const char* kNetworkPrinterRestarting = "network_printer_restarting";
inline constexpr const char* kNetworkReceiptPaperRequired = "network_receipt_paper_required";
inline constexpr const char* kNetworkGapRequired = "network_gap_required";
inline constexpr const char* kNetworkDiscoveryUnavailable = "network_discovery_unavailable";
inline constexpr const char* kInvalidNetworkAddress = "invalid_network_address";
}  // namespace printing_code

// "printing." + code.
std::string printingErrorString(std::string_view code);

// The English text shown for a code; empty for a code this host does not know.
std::string_view printingErrorText(std::string_view code);

// A printing command's rejection; what() is "printing." + code.
class PrintingError : public CommandError {
 public:
  explicit PrintingError(std::string_view code);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

}  // namespace kestrova::host
