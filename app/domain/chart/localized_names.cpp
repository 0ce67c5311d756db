/*
 * Brings JSON objects of locale and name into a uniform shape, and looks up, edits, merges and
 * compares them. Parsing and updating reduce a locale to its lowercase language part and trim the
 * text, so lookups can go by the short key. The merge used by a chart upgrade parses the stored
 * names first, then lays them over the template wording.
 */
#include "app/domain/chart/localized_names.h"

#include <algorithm>
#include <map>

#include "base/trim.h"

namespace kestrova::app {
namespace {

std::string trim(std::string_view text) {
  return std::string(trimAscii(text));
}

}  // namespace

std::string normalizeLocaleKey(std::string_view locale) {
  std::string key = trim(locale);
  // Cuts at the first separator, so " AR_eg " becomes "ar". Text that starts with a separator
  // gives an empty key, which parsing and updating ignore.
  const size_t separator = key.find_first_of("-_");
  if (separator != std::string::npos)
    key.resize(separator);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

Json parseLocalizedNames(const Json& value, std::string_view englishFallback,
                         std::string_view arabicFallback) {
  Json names = Json::object();
  if (value.is_object()) {
    for (const auto& [locale, text] : value.items()) {
      const std::string key = normalizeLocaleKey(locale);
      if (key.empty() || !text.is_string())
        continue;
      const std::string trimmed = trim(text.get<std::string>());
      // When "en-US" and "en-GB" both reduce to "en", the first nonblank text visited is kept.
      if (!trimmed.empty() && !names.contains(key))
        names[key] = trimmed;
    }
  }
  // The fallbacks count only when no usable name was found: a lone French name does not gain an
  // English one.
  if (!names.empty())
    return names;
  if (!trim(englishFallback).empty())
    names["en"] = trim(englishFallback);
  if (!trim(arabicFallback).empty())
    names["ar"] = trim(arabicFallback);
  return names;
}

Json parseLocalizedNamesText(std::string_view jsonText, std::string_view englishFallback,
                             std::string_view arabicFallback) {
  Json value = Json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  // Malformed text becomes null, which is not an object, so it leads to the fallbacks instead of
  // an exception.
  if (value.is_discarded())
    value = Json();
  return parseLocalizedNames(value, englishFallback, arabicFallback);
}

std::string getLocalizedName(const Json& names, std::string_view locale) {
  if (!names.is_object())
    return "";
  const auto nameFor = [&](const std::string& key) -> std::string {
    const auto found = names.find(key);
    if (found == names.end() || !found->is_string())
      return "";
    return trim(found->get<std::string>());
  };
  for (const std::string& key :
       {normalizeLocaleKey(locale), std::string("ar"), std::string("en")}) {
    if (std::string name = nameFor(key); !name.empty())
      return name;
  }
  // The last resort takes the first nonblank name under its key as stored, which also reaches keys
  // that were never normalized.
  for (const auto& [key, value] : names.items()) {
    if (std::string name = nameFor(key); !name.empty())
      return name;
  }
  return "";
}

Json updateLocalizedName(const Json& names, std::string_view locale, std::string_view text) {
  Json updated = names.is_object() ? names : Json::object();
  const std::string key = normalizeLocaleKey(locale);
  if (key.empty())
    return updated;
  const std::string trimmed = trim(text);
  // Blank text removes the locale, so a later lookup falls through to another language.
  if (trimmed.empty())
    updated.erase(key);
  else
    updated[key] = trimmed;
  return updated;
}

Json adoptedAccountNames(const Json& stored, const LocalizedNames& templateNames,
                         const LocalizedNames& legacyNames) {
  const Json storedNames = parseLocalizedNames(stored);
  Json names = localizedNamesJson(templateNames);
  for (const auto& [locale, text] : storedNames.items())
    names[locale] = text;
  // With legacy "Cash" and template wording "Cash on hand", a stored "Cash" becomes "Cash on
  // hand", while a stored "Till" stays. A locale missing from either the legacy or the template
  // names also keeps its stored text.
  for (const auto& [locale, text] : storedNames.items()) {
    const auto legacy = legacyNames.find(locale);
    const auto wording = templateNames.find(locale);
    if (legacy != legacyNames.end() && wording != templateNames.end() &&
        text.get<std::string>() == legacy->second)
      names[locale] = wording->second;
  }
  return names;
}

bool sameLocalizedNames(const Json& left, const Json& right) {
  if (!left.is_object() || !right.is_object())
    return left == right;
  // Sorted maps make the comparison independent of member order. They hold pointers into the
  // arguments, so they must not outlive them.
  const auto asMap = [](const Json& names) {
    std::map<std::string, const Json*> members;
    for (const auto& [locale, text] : names.items())
      members.emplace(locale, &text);
    return members;
  };
  const auto leftMembers = asMap(left);
  const auto rightMembers = asMap(right);
  return std::equal(
      leftMembers.begin(), leftMembers.end(), rightMembers.begin(), rightMembers.end(),
      [](const auto& a, const auto& b) { return a.first == b.first && *a.second == *b.second; });
}

Json localizedNamesJson(const LocalizedNames& names) {
  Json json = Json::object();
  // English and Arabic are inserted ahead of the other locales, which follow in map order.
  for (const char* first : {"en", "ar"}) {
    if (const auto found = names.find(first); found != names.end())
      json[first] = found->second;
  }
  for (const auto& [locale, text] : names) {
    if (!json.contains(locale))
      json[locale] = text;
  }
  return json;
}

}  // namespace kestrova::app
