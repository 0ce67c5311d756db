// UTF-8 text measured and cut the way JavaScript strings are: in UTF-16 code units.
//
// Strings of ours are UTF-8. A lone surrogate (which JavaScript strings may hold) is carried as
// its three-byte generalised UTF-8 form (ED A0..BF xx); these helpers accept it so that such
// text round-trips. Anything else that is not UTF-8 is invalid: the functions that decode say so
// through std::nullopt or isValidUtf8().
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// True for well-formed UTF-8 (lone surrogates in their three-byte form are refused unless
// allowLoneSurrogates is set).
bool isValidUtf8(std::string_view text, bool allowLoneSurrogates = false);

// Number of UTF-16 code units of the text, or nullopt when it is not valid (generalised) UTF-8.
std::optional<size_t> utf16Length(std::string_view text);

// Conversions. Invalid input gives nullopt; a lone surrogate converts both ways.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// The longest prefix of at most maxUnits UTF-16 code units that does not split a surrogate pair.
// The text must be valid UTF-8.
std::string utf16Prefix(std::string_view text, size_t maxUnits);

// The UTF-8 sequence at bytes[pos] (pos < bytes.size()), read strictly (no overlong forms, no
// surrogates, nothing above U+10FFFF).
struct Utf8Sequence {
  size_t length = 0;         // bytes of the valid code point; 0 when the bytes there are not valid
  size_t invalidLength = 0;  // when not valid: the maximal subpart, the bytes one U+FFFD replaces
  bool incomplete = false;   // when not valid: the text ends inside a sequence that could be valid
};
Utf8Sequence utf8SequenceAt(std::string_view bytes, size_t pos);

// Length of the longest valid (strict) UTF-8 prefix.
size_t validUtf8PrefixLength(std::string_view bytes);

// The text with every invalid part replaced by U+FFFD, one per maximal subpart (as WHATWG
// decoders and SQLite's callers' JavaScript strings would show it).
std::string toValidUtf8(std::string_view bytes);

// Compares two strings by their UTF-16 code units (JavaScript's default string order).
// Returns <0, 0 or >0. Invalid UTF-8 compares by bytes after the valid part.
int compareUtf16(std::string_view left, std::string_view right);

}  // namespace kestrova
