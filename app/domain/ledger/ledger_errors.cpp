/*
 * Builds the closed-period refusal and the accountant-journal refusals, and turns short journal
 * codes into English text. JournalError looks its text up in a fixed table while it is being
 * constructed, so a throwing site passes only the code. ClosedAccountingPeriodError keeps the
 * details of the lock as strings, and a helper recognises it behind a std::exception reference.
 */
#include "app/domain/ledger/ledger_errors.h"

#include <array>
#include <utility>

namespace kestrova::app {
namespace {

struct JournalText {
  std::string_view code;
  std::string_view text;
};

// The size is spelled out and has to follow the list: an extra row fails to compile, while a
// missing one leaves an entry with empty code and text.
constexpr std::array<JournalText, 13> kJournalTexts = {{
    {"adjustmentLines", "Enter between two and 100 balanced journal lines."},
    {"backdatedRevaluation", "Choose a date on or after the invoice date."},
    {"cashFlowSection", "The recorded cash flow section is incompatible with the journal lines."},
    {"currencyChanged", "The business currency changed. Review the amounts before posting."},
    {"evidenceRequired", "Enter a supporting document reference before submitting."},
    {"ineligibleAccount", "Choose a ledger available for accountant adjustments."},
    {"ineligibleReceivable",
     "Choose an unpaid foreign-currency service invoice without a prior revaluation or credit "
     "note."},
    {"missingRevaluationRate",
     "Add an exchange rate for the invoice currency and the selected date."},
    {"noRevaluationDifference", "The selected rate does not change the carrying value."},
    {"reasonRequired", "Enter a reason of up to 500 characters."},
    {"retryChanged", "This journal has changed. Reload it and review the saved amounts."},
    {"revaluationAllocated", "Undo the invoice payment matches before reversing its revaluation."},
    {"revaluedSourceChange",
     "This invoice has a posted revaluation. Credits and cancellation require a supported "
     "revaluation reversal."},
}};

std::string journalText(std::string_view code) {
  for (const JournalText& entry : kJournalTexts) {
    if (entry.code == code)
      return std::string(entry.text);
  }
  // An unlisted code still gives a usable message: "foo" becomes "Journal error: foo".
  return "Journal error: " + std::string(code);
}

}  // namespace

// The base class is initialised before the members, so the message reads date before it is moved
// into date_.
ClosedAccountingPeriodError::ClosedAccountingPeriodError(std::string date, std::string lockScope,
                                                         std::string closeSyncId,
                                                         std::string sourceRevision)
    : AppError("Accounting period is closed for " + date, "closed_accounting_period"),
      date_(std::move(date)),
      lockScope_(std::move(lockScope)),
      closeSyncId_(std::move(closeSyncId)),
      sourceRevision_(std::move(sourceRevision)) {}

// The pointer form of the cast gives null for another type instead of throwing. The error must be
// caught by reference, since a copy made as std::exception loses its type.
bool isClosedAccountingPeriodError(const std::exception& error) {
  return dynamic_cast<const ClosedAccountingPeriodError*>(&error) != nullptr;
}

JournalError::JournalError(std::string_view code)
    : AppError(journalText(code), "journal." + std::string(code)), shortCode_(code) {}

}  // namespace kestrova::app
