// The reading direction of a locale and of a text, as receipts and labels lay them out.
//
// A locale is right-to-left for the language tags of right-to-left scripts (the tag alone or
// followed by "-"). A text takes the direction of its first letter: Arabic, Hebrew, Syriac or
// Thaana script read right to left, every other letter left to right; a text without letters takes
// the document's direction. Pure and thread-safe.
#pragma once

#include <string_view>

namespace kestrova::app {

enum class TextDirection { ltr, rtl };

TextDirection localeDirection(std::string_view languageTag);
TextDirection textDirection(std::string_view text, TextDirection documentDirection);
// True when the text holds at least one letter of a right-to-left script.
bool containsRightToLeftLetter(std::string_view text);
// True when the text holds at least one letter of the Arabic script.
bool containsArabicLetter(std::string_view text);

std::string_view directionName(TextDirection direction);

}  // namespace kestrova::app
