/*
 * Settles an error's text before AppError is built: a given message wins, then the English
 * catalogue text, then the key itself.
 */
#include "app/domain/documents/document_errors.h"

#include "app/domain/documents/document_messages.h"

namespace kestrova::app {
namespace {

std::string textOf(std::string_view key, std::string message) {
  if (!message.empty())
    return message;
  return std::string(documentMessage(key, "en").value_or(key));
}

// The short code controlTotal becomes financialDocumentAccounting.errors.controlTotal, which
// serves both the catalogue lookup and the AppError code.
std::string accountingKey(std::string_view code) {
  return "financialDocumentAccounting.errors." + std::string(code);
}

}  // namespace

DocumentError::DocumentError(std::string_view key, std::string message)
    : AppError(textOf(key, std::move(message)), std::string(key)) {}

DocumentAccountingError::DocumentAccountingError(std::string_view code, std::string message)
    : AppError(textOf(accountingKey(code), std::move(message)), accountingKey(code)),
      shortCode_(code) {}

}  // namespace kestrova::app
