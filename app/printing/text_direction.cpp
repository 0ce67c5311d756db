#include "app/printing/text_direction.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <array>
#include <optional>

namespace kestrova::app {
namespace {

constexpr std::array<std::string_view, 8> kRightToLeftLanguages{"ar", "fa", "he", "ur",
                                                                "ps", "sd", "ug", "yi"};

bool isRightToLeftScript(UChar32 letter) {
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(letter, &status);
  if (U_FAILURE(status))
    return false;
  return script == USCRIPT_ARABIC || script == USCRIPT_HEBREW || script == USCRIPT_SYRIAC ||
         script == USCRIPT_THAANA;
}

// The direction of the first letter of the text, or nothing when it has no letter. Bytes that are
// not UTF-8 are skipped.
std::optional<TextDirection> firstLetterDirection(std::string_view text) {
  int32_t offset = 0;
  const int32_t length = static_cast<int32_t>(text.size());
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), offset, length, c);
    if (c < 0 || !u_isalpha(c))
      continue;
    return isRightToLeftScript(c) ? TextDirection::rtl : TextDirection::ltr;
  }
  return std::nullopt;
}

}  // namespace

TextDirection localeDirection(std::string_view languageTag) {
  for (std::string_view language : kRightToLeftLanguages) {
    if (languageTag.size() < language.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < language.size(); ++i) {
      char c = languageTag[i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != language[i])
        same = false;
    }
    if (!same)
      continue;
    if (languageTag.size() == language.size() || languageTag[language.size()] == '-') {
      return TextDirection::rtl;
    }
  }
  return TextDirection::ltr;
}

TextDirection textDirection(std::string_view text, TextDirection documentDirection) {
  return firstLetterDirection(text).value_or(documentDirection);
}

bool containsRightToLeftLetter(std::string_view text) {
  int32_t offset = 0;
  const int32_t length = static_cast<int32_t>(text.size());
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), offset, length, c);
    if (c >= 0 && u_isalpha(c) && isRightToLeftScript(c))
      return true;
  }
  return false;
}

bool containsArabicLetter(std::string_view text) {
  int32_t offset = 0;
  const int32_t length = static_cast<int32_t>(text.size());
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), offset, length, c);
    if (c < 0 || !u_isalpha(c))
      continue;
    UErrorCode status = U_ZERO_ERROR;
    if (uscript_getScript(c, &status) == USCRIPT_ARABIC && U_SUCCESS(status))
      return true;
  }
  return false;
}

std::string_view directionName(TextDirection direction) {
  return direction == TextDirection::rtl ? "rtl" : "ltr";
}

}  // namespace kestrova::app
