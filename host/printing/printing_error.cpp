#include "host/printing/printing_error.h"

#include <array>
#include <utility>

namespace kestrova::host {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kTexts = {{
    {"invalid_scope", "The printing workspace is invalid."},
    {"invalid_configuration", "Select a printer and enter valid paper dimensions and margins."},
    {"invalid_attempt", "The print request is invalid."},
    {"invalid_artifact", "The prepared output is invalid. Reopen the print request and try again."},
    {"attempt_missing", "The print request could not be found."},
    {"receipt_too_long",
     "The document exceeds the supported print length. It was not sent or truncated."},
    {"configuration_changed",
     "The print request or printer setup changed. Reopen it before continuing. Previous output "
     "may already exist."},
    {"host_update_required",
     "Update the installed app to use shared printing, then reopen this screen."},
    {"printer_busy", "Another document is being submitted to this printer. Wait for its outcome."},
    {"storage_failed", "Printing records could not be saved. Check local storage."},
    {"queue_unavailable", "The printer queue is unavailable. Check its installed driver."},
    {"queue_timeout",
     "The printer queue did not respond. Check the printer before requesting another copy."},
    {"outcome_unknown",
     "The output may have reached the printer. Check before requesting another copy."},
    {"expired", "This unsent request expired. Create a new print request."},
    {"network_connection",
     "Cannot communicate with the printer. Check its IP address, port, Wi-Fi connection and "
     "local-network permission."},
    {"network_setup_required",
     "Use Test print on the printer before enabling automatic network printing."},
    {"network_label_mode_required",
     "The printer is reachable but is not answering in label language. Use Test print or Pair / "
     "check connection to prepare it."},
    {"network_model_required",
     "Choose the matching Wi-Fi printer model. An XP-300B must be in label mode."},
    {"network_printer_restarting",
     "The printer is still restarting after a language change. Wait until it is ready, then try "
     "Test print again."},
    {"network_receipt_paper_required",
     "Choose receipt paper that fits the XP-K200 and its 72 mm print head."},
    {"network_gap_required",
     "This saved print uses an older paper setup. Save a new print with gap-label paper and an "
     "updated app."},
    {"network_discovery_unavailable",
     "Connect to Wi-Fi to search for printers. If the printer is on another network segment, use "
     "manual address entry."},
    {"invalid_network_address",
     "Enter a private IPv4 address and a whole-number port from 1 to 65535."},
}};

}  // namespace

std::string printingErrorString(std::string_view code) {
  return "printing." + std::string(code);
}

// The texts are static constants, so the returned view stays valid for the life of the program.
std::string_view printingErrorText(std::string_view code) {
  for (const auto& [known, text] : kTexts) {
    if (known == code)
      return text;
  }
  return {};
}

PrintingError::PrintingError(std::string_view code)
    : CommandError(printingErrorString(code)), code_(code) {}

}  // namespace kestrova::host
