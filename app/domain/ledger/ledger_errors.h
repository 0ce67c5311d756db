// The failures of the posting engine, its guards and the accountant journals.
//
// PostingError carries the engine's fixed texts ("Unbalanced journal entry for <kind>:<id>", ...);
// ClosedAccountingPeriodError is the closed-period refusal with the lock it met; JournalError is an
// accountant-journal refusal keyed "journal.<code>" with the journal's English text. All derive
// from AppError, so the console shows their code and message. Thread-safe (plain values).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"
#include "app/platform/error_text.h"

namespace kestrova::app {

// The English and Arabic texts of the module's refusals: accountant journals ("journal.<code>")
// and the closed period ("closed_accounting_period"), and the posting engine's rules by the
// PostingError code. A case's own message may say more in English (the source, the date); the
// catalogue's texts say what was refused.
std::span<const ErrorText> journalErrorTexts();
std::span<const ErrorText> postingErrorTexts();

// The engine and its checks: the message is the whole text, the code names the rule.
class PostingError : public AppError {
 public:
  PostingError(const std::string& message, std::string code) : AppError(message, std::move(code)) {}
};

// "Accounting period is closed for <date>" (code closed_accounting_period).
class ClosedAccountingPeriodError : public AppError {
 public:
  ClosedAccountingPeriodError(std::string date, std::string lockScope, std::string closeSyncId,
                              std::string sourceRevision);
  const std::string& date() const { return date_; }
  const std::string& lockScope() const { return lockScope_; }
  // The sync id of the close that wrote the lock; empty for a lock without a close.
  const std::string& closeSyncId() const { return closeSyncId_; }
  const std::string& sourceRevision() const { return sourceRevision_; }

 private:
  std::string date_;
  std::string lockScope_;
  std::string closeSyncId_;
  std::string sourceRevision_;
};

bool isClosedAccountingPeriodError(const std::exception& error);

// Accountant-journal refusals. code is the short code ("adjustmentLines"); the AppError code is
// "journal.<code>" and the message the English text of resources.journal-entries.errors.<code>.
class JournalError : public AppError {
 public:
  explicit JournalError(std::string_view code);
  const std::string& shortCode() const { return shortCode_; }

 private:
  std::string shortCode_;
};

}  // namespace kestrova::app
