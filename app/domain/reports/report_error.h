// The failures of the reports: each a code with its fixed English text, and the catalogue of those
// texts in English and Arabic (report_error.cpp).
#pragma once

#include <span>
#include <string>

#include "app/platform/app_error.h"
#include "app/platform/error_text.h"

namespace kestrova::app {

inline constexpr const char* kReportInvalidDates = "report_invalid_dates";
// Unlike the code above, which concerns the dates a user asked for, this one and the next concern
// dates already stored in the records a report reads.
inline constexpr const char* kReportInvalidJournalDates = "report_invalid_journal_dates";
inline constexpr const char* kReportInvalidStockDates = "report_invalid_stock_dates";
inline constexpr const char* kReportSelectionRequired = "report_selection_required";
inline constexpr const char* kReportInvalidPage = "report_invalid_page";
inline constexpr const char* kReportUnavailable = "report_unavailable";
inline constexpr const char* kReportUnknown = "report_unknown";
// Thrown by ReportStopSignal::check() once a stop has been requested.
inline constexpr const char* kReportStopped = "report_stopped";
inline constexpr const char* kCashFlowUnclassifiedSource = "cash_flow_unclassified_source";
inline constexpr const char* kInventoryPolicyUnavailable = "inventory_policy_unavailable";

// Every case of the codes above with its English and Arabic text.
std::span<const ErrorText> reportErrorTexts();

class ReportError : public AppError {
 public:
  // Takes the code first, while AppError takes the message first. Both are strings, so swapped
  // arguments would compile unnoticed.
  ReportError(const std::string& code, const std::string& message) : AppError(message, code) {}
};

// "Enter a valid date range."
[[noreturn]] void failInvalidReportDates();

}  // namespace kestrova::app
