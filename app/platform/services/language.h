// The language of the application: the stored choice (local storage key "local", "ar" or "en"),
// else Arabic when the system locale starts with "ar", else English (also the fallback).
// Thread-safe through LocalStorage.
#pragma once

#include <string>

#include "app/platform/storage/local_storage.h"

namespace kestrova::app {

inline constexpr const char* kFallbackLanguage = "en";

// "ar" or "en". storage may be null; systemLocale is e.g. "ar_EG.UTF-8" or "en_US".
std::string chooseLanguage(const LocalStorage* storage, const std::string& systemLocale);
// "rtl" for Arabic, "ltr" otherwise.
std::string textDirection(const std::string& language);
// Stores the choice ("ar" or "en"; anything else is refused with an AppError).
void storeLanguage(LocalStorage& storage, const std::string& language);
// The system locale from LC_ALL, LC_MESSAGES or LANG (empty when none is set).
std::string systemLocaleFromEnvironment();

}  // namespace kestrova::app
