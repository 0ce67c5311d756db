/*
 * Turns typed text into a checked location code, and a location name into suggested codes. A typed
 * code is trimmed, upper-cased and rejected when malformed, while a name is transliterated to
 * Latin, reduced to a slug and cut to the length limit. Numbered candidates are then built from
 * that stem without knowing which codes are taken, so the caller has to test them in turn.
 */
#include "app/domain/catalog/location_code.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

#include "app/domain/catalog/catalog_error.h"
#include "app/platform/access/normalized_text.h"

namespace kestrova::app {
namespace {

bool codeLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string trimUnderscores(std::string text) {
  const size_t first = text.find_first_not_of('_');
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of('_') - first + 1);
}

std::string trimTrailingUnderscores(std::string text) {
  while (!text.empty() && text.back() == '_')
    text.pop_back();
  return text;
}

}  // namespace

std::string normalizeLocationCode(std::string_view code) {
  const std::string normalized = upperAsciiText(trimmedText(code));
  if (normalized.empty())
    throw CatalogError("Location code is required.", "locations.codeRequired");
  // The empty check above has to come first, since front() on an empty string is undefined.
  bool valid = normalized.size() <= kLocationCodeMaxLength && codeLetter(normalized.front());
  for (char c : normalized)
    valid = valid && (codeLetter(c) || c == '_');
  if (!valid) {
    throw CatalogError(
        "Use 1–12 Latin letters, digits or underscores, starting with a letter or digit.",
        "locations.codeInvalid");
  }
  return normalized;
}

std::string transliterateToLatin(std::string_view name) {
  // Transliterator instances are not thread-safe: one per thread.
  thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> created(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    return U_SUCCESS(status) ? std::move(created) : nullptr;
  }();
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // If ICU could not create the transliterator, the null pointer stays for this thread and the
  // name passes through unchanged; locationCodeStem then turns its non-ASCII bytes into
  // underscores.
  if (transliterator)
    transliterator->transliterate(value);
  std::string latin;
  value.toUTF8String(latin);
  return latin;
}

std::string locationCodeStem(std::string_view name) {
  std::string slug;
  for (char c : upperAsciiText(transliterateToLatin(name))) {
    if (codeLetter(c))
      slug.push_back(c);
    else if (slug.empty() || slug.back() != '_')
      slug.push_back('_');
  }
  std::string stem = trimUnderscores(slug);
  if (stem.size() > kLocationCodeMaxLength)
    stem.resize(kLocationCodeMaxLength);
  // The cut can end on a separator: DISTRIBUTOR_A becomes DISTRIBUTOR_ at 12 characters, then
  // DISTRIBUTOR.
  stem = trimTrailingUnderscores(stem);
  return stem.empty() ? "LOC01" : stem;
}

std::string locationCodeCandidate(const std::string& stem, int64_t n) {
  if (n == 0)
    return stem;
  // Numbering starts at 2 because n = 0 is the bare stem. For MAIN_STORE, n = 1 gives MAIN_STORE_2
  // and n = 9 gives MAIN_STOR_10, both exactly 12 characters.
  const std::string suffix = "_" + std::to_string(n + 1);
  if (suffix.size() >= kLocationCodeMaxLength)
    throw CatalogError("A unique location code could not be suggested.",
                       "locations.codeUnavailable");
  return trimTrailingUnderscores(stem.substr(0, kLocationCodeMaxLength - suffix.size())) + suffix;
}

}  // namespace kestrova::app
