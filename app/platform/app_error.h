// The base of every error the business core raises.
//
// An AppError carries the fixed English message of its class and, where the error has one, a code
// or translation key ("documents.party_required", "desktop.host_unavailable") that screens
// translate. Subclasses name the failure; callers catch the class they can handle.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrova::app {

class AppError : public std::runtime_error {
 public:
  explicit AppError(const std::string& message, std::string code = {})
      : std::runtime_error(message), code_(std::move(code)) {}

  // The code or translation key; empty when the error has none.
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

}  // namespace kestrova::app
