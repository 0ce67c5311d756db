/*
 * Picks Arabic or English from the stored choice or the system locale, and derives the text
 * direction from the result.
 */
#include "app/platform/services/language.h"

#include <cstdlib>

#include "app/platform/app_error.h"

namespace kestrova::app {

std::string chooseLanguage(const LocalStorage* storage, const std::string& systemLocale) {
  if (storage) {
    const auto stored = storage->getString(LocalStorage::kLanguage);
    // Any other stored value is ignored and the locale decides.
    if (stored == "ar" || stored == "en")
      return *stored;
  }
  if (systemLocale.rfind("ar", 0) == 0)
    return "ar";
  return kFallbackLanguage;
}

std::string textDirection(const std::string& language) {
  return language == "ar" ? "rtl" : "ltr";
}

void storeLanguage(LocalStorage& storage, const std::string& language) {
  if (language != "ar" && language != "en")
    throw AppError("Unsupported language: " + language);
  storage.set(LocalStorage::kLanguage, language);
}

// The order follows the POSIX precedence. An empty variable counts as unset: with LC_ALL empty,
// LC_MESSAGES unset and LANG=ar_EG, the result is ar_EG.
std::string systemLocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return value;
  }
  return {};
}

}  // namespace kestrova::app
