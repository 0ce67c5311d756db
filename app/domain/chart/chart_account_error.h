// Failures of user actions on chart accounts: "Chart account: <code>", with the text shown to the
// user (AppError's user message) under the message key (AppError's code)
// home.modules.accounting.chartOfAccounts.errors.<code>.
#pragma once

#include <string>
#include <string_view>

#include "app/platform/app_error.h"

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
