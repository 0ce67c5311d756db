#include "app/domain/books/journal_format_error.h"

namespace kestrova::app {
namespace {

std::string message(const std::string& file, int line, const std::string& what) {
  return "Line " + std::to_string(line) + (file.empty() ? "" : " of " + file) + ": " + what;
}

}  // namespace

JournalFormatError::JournalFormatError(int line, const std::string& what)
    : JournalFormatError("", line, what) {}

JournalFormatError::JournalFormatError(const std::string& file, int line, const std::string& what)
    : AppError(message(file, line, what), "books.invalid_journal"), line_(line) {}

}  // namespace kestrova::app
