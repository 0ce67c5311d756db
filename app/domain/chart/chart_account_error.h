// Failures of user actions on chart accounts: "Chart account: <code>", with the text shown to the
// user (AppError's user message) under the message key (AppError's code)
// home.modules.accounting.chartOfAccounts.errors.<code>, in English and Arabic.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"
#include "app/platform/error_text.h"

namespace kestrova::app {

enum class ChartAccountErrorCode {
  Cycle,
  Failed,
  InUse,
  InvalidParent,
  NameRequired,
  NotFound,
  NumberInvalid,
  NumberTaken,
  Permission,
  Protected,
};

// Every message key with its English and Arabic text.
std::span<const ErrorText> chartAccountErrorTexts();

// code() here is the error's own code.
class ChartAccountError : public AppError {
 public:
  explicit ChartAccountError(ChartAccountErrorCode code);
  ChartAccountErrorCode code() const { return code_; }
  // "cycle", "inUse", ...
  std::string_view codeName() const;
  std::string messageKey() const;
  // The English text for the user.
  std::string_view userText() const;

 private:
  ChartAccountErrorCode code_;
};

}  // namespace kestrova::app
