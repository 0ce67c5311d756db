// The base of every error the business core raises.
//
// An AppError carries the fixed English message of its class and, where the error has one, a code
// or translation key ("documents.party_required", "desktop.host_unavailable") that screens
// translate. A few errors keep an internal message ("Chart account: cycle") apart from the text
// a person reads; they give that text as well. Subclasses name the failure; callers catch the
// class they can handle, and the console answers every AppError with its code and user message.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrova::app {

class AppError : public std::runtime_error {
 public:
  explicit AppError(const std::string& message, std::string code = {}, std::string userText = {})
      : std::runtime_error(message), code_(std::move(code)), userText_(std::move(userText)) {}

  // The code or translation key; empty when the error has none.
  const std::string& code() const { return code_; }
  // The text for a person: the user text when the error has one, else the message.
  std::string userMessage() const { return userText_.empty() ? std::string(what()) : userText_; }

 private:
  std::string code_;
  std::string userText_;
};

}  // namespace kestrova::app
