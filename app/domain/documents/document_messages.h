// The English and Arabic texts of every document failure, as one table of data keyed by the
// translation key ("documents.draftChanged", "financialDocumentAccounting.errors.controlTotal",
// "documents.errors.unknownReferenceTable"). Screens translate keys through it; errors carry the
// English text. Immutable data; thread-safe.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct DocumentMessage {
  std::string_view key;
  std::string_view english;
  std::string_view arabic;
};

const std::vector<DocumentMessage>& documentMessages();

// The text of key in locale ("en" or "ar"; any other locale reads English); nullopt for an
// unknown key.
std::optional<std::string_view> documentMessage(std::string_view key, std::string_view locale);

}  // namespace kestrova::app
