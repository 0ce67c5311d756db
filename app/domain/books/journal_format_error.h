// The refusal of a plain-text journal: what is wrong and on which line of which file.
#pragma once

#include <string>

#include "app/platform/app_error.h"

namespace kestrova::app {

// "Line <n>: <what>", or "Line <n> of <file>: <what>" for a line of an included file; code
// books.invalid_journal.
class JournalFormatError : public AppError {
 public:
  JournalFormatError(int line, const std::string& what);
  JournalFormatError(const std::string& file, int line, const std::string& what);
  int line() const { return line_; }

 private:
  int line_;
};

}  // namespace kestrova::app
