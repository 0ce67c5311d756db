// Failures of the console itself (not of the operation it runs): a line that is not a request, an
// operation nobody registered, an argument missing or of the wrong kind. Each carries a code under
// "console." so that scripts can tell them from the business core's own errors.
#pragma once

#include <string>

#include "app/platform/app_error.h"

namespace kestrova::app {

inline constexpr const char* kMalformedLineCode = "console.malformed_line";
inline constexpr const char* kUnknownOperationCode = "console.unknown_operation";
inline constexpr const char* kInvalidArgumentCode = "console.invalid_argument";

class ConsoleError : public AppError {
 public:
  ConsoleError(const std::string& code, const std::string& message) : AppError(message, code) {}
};

}  // namespace kestrova::app
