/*
 * Turns text into a common search form and splits queries into terms of that form. The text is
 * lower-cased, decomposed and then filtered code point by code point, so "É" becomes "é", then "e"
 * plus U+0301, and ends as "e". Query terms are cut from already folded text, which keeps them
 * comparable with stored text folded by the same function. No state is kept between calls.
 */
#include "app/domain/catalog/search_folding.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace kestrova::app {
namespace {

// Works on decomposed text: a mark still joined to its letter is not in these ranges and would
// stay.
bool droppedCodePoint(UChar32 c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 || c == 0x0640;
}

// U+0671, U+0649 and U+0629 have no decomposition, so dropping marks alone would leave them
// distinct from their plain forms.
UChar32 foldedCodePoint(UChar32 c) {
  switch (c) {
    case 0x0622:  // alef with madda above
    case 0x0623:  // alef with hamza above
    case 0x0625:  // alef with hamza below
    case 0x0671:  // alef wasla
      return 0x0627;
    case 0x0649:  // alef maqsura
      return 0x064A;
    case 0x0629:  // taa marbuta
      return 0x0647;
    default:
      return c;
  }
}

const icu::Normalizer2& nfkd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr)
    throw std::runtime_error("Unicode normalisation is unavailable");
  return *normalizer;
}

}  // namespace

std::string foldSearchText(std::string_view text) {
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the device language; Turkish rules, for
  // instance, would lower "I" differently.
  value.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString decomposed = nfkd().normalize(value, status);
  if (U_FAILURE(status))
    throw std::runtime_error("Unicode normalisation failed");
  icu::UnicodeString folded;
  for (int32_t at = 0; at < decomposed.length();) {
    const UChar32 c = decomposed.char32At(at);
    // A code point beyond U+FFFF takes two UTF-16 units, so the step is 1 or 2.
    at += U16_LENGTH(c);
    if (!droppedCodePoint(c))
      folded.append(foldedCodePoint(c));
  }
  std::string result;
  folded.toUTF8String(result);
  return result;
}

std::vector<std::string> searchTerms(std::string_view query) {
  const std::string folded = foldSearchText(query);
  std::vector<std::string> terms;
  std::string current;
  // Comparing bytes is enough, because every byte of a multi-byte UTF-8 character is at least 0x80
  // and cannot equal an ASCII space. NFKD has already turned a no-break space into a plain one, so
  // it separates terms too.
  for (char c : folded) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!current.empty())
        terms.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty())
    terms.push_back(std::move(current));
  return terms;
}

}  // namespace kestrova::app
