// Failures of user actions on chart accounts: "Chart account: <code>", with the text shown to the
// user under the message key home.modules.accounting.chartOfAccounts.errors.<code>.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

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

class ChartAccountError : public std::runtime_error {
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
