// Folding of names for search, so that what a user types finds what was stored however either was
// spelled: lower case, compatibility decomposition (NFKD) with the combining marks dropped (Latin
// accents, Arabic diacritics and the hamza marks U+0653–U+0655 that NFKD splits off "أ", "إ", "آ",
// "ؤ", "ئ"), tatweel removed, the alef forms read as a bare alef, alef maqsura as yeh and taa
// marbuta as heh. Stored folded texts and typed queries go through the same function, so no
// folding happens in SQL. Pure and thread-safe (ICU's normaliser instances are immutable).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// The folded text (UTF-8). Invalid UTF-8 is folded as ICU reads it (replacement characters).
std::string foldSearchText(std::string_view text);

// The folded query split on white space; empty terms are dropped.
std::vector<std::string> searchTerms(std::string_view query);

// Terms are matched with likeContainsPattern (app/domain/store/like_pattern.h).

}  // namespace kestrova::app
