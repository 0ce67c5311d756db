// The failures of the documents module. Each carries its translation key as the AppError code and
// the English text of the message catalogue (document_messages.h) as its message, unless a more
// specific English text is given. Plain values; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "app/platform/app_error.h"

namespace kestrova::app {

// "documents.<name>" refusals (documents.draftChanged, documents.submittedImmutable, ...).
class DocumentError : public AppError {
 public:
  // key is the full translation key; message overrides the catalogue text when not empty.
  explicit DocumentError(std::string_view key, std::string message = {});
};

// Classified document-accounting refusals: code is the short code ("controlTotal"), the AppError
// code "financialDocumentAccounting.errors.<code>".
class DocumentAccountingError : public AppError {
 public:
  explicit DocumentAccountingError(std::string_view code, std::string message = {});
  const std::string& shortCode() const { return shortCode_; }

 private:
  std::string shortCode_;
};

}  // namespace kestrova::app
