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

// Compares two strings by their UTF-16 code units (JavaScript's default string order).
// Returns <0, 0 or >0. Invalid UTF-8 compares by bytes after the valid part.
int compareUtf16(std::string_view left, std::string_view right);

}  // namespace kestrova
