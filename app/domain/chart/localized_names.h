// Localised names: a JSON object from locale to text ({"en": "Cash", "ar": "الصندوق"}).
//
// Reading a name falls back from the asked locale to Arabic, then English, then the first
// non-empty text in the object's order. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "app/domain/chart/chart_template.h"
#include "base/json.h"

namespace kestrova::app {

// Trimmed and lower-cased, region dropped ("EN-us" → "en"); empty when nothing is left.
std::string normalizeLocaleKey(std::string_view locale);

// The non-blank string values of a JSON object (or of JSON text naming one) under normalised
// locale keys, values trimmed. When nothing usable is left (not an object, malformed text, only
// blank names), the given English and Arabic names are used instead (each only when not blank).
Json parseLocalizedNames(const Json& value, std::string_view englishFallback = "",
                         std::string_view arabicFallback = "");
Json parseLocalizedNamesText(std::string_view jsonText, std::string_view englishFallback = "",
                             std::string_view arabicFallback = "");

// The locale's name, else Arabic, else English, else the first non-empty; "" when there is none.
std::string getLocalizedName(const Json& names, std::string_view locale);

// The names with the locale's text set (trimmed); blank text removes the locale.
Json updateLocalizedName(const Json& names, std::string_view locale, std::string_view text);

// Names of a provisioned account: the template's names overlaid with the stored ones, except that
// a stored name still equal to the legacy (seeded) name for its locale takes the template's
// wording. So default names move to the template's wording while names a user changed survive.
Json adoptedAccountNames(const Json& stored, const LocalizedNames& templateNames,
                         const LocalizedNames& legacyNames);

// Whether both hold the same names: objects compared as maps (member order is not significant,
// {"ar": .., "en": ..} equals {"en": .., "ar": ..}); anything else compared as is.
bool sameLocalizedNames(const Json& left, const Json& right);

// Template names as a JSON object (en, ar, then others in key order).
Json localizedNamesJson(const LocalizedNames& names);

}  // namespace kestrova::app
