// Short location codes ("MAIN", "MAIN_STORE_2"): their format and the suggestion made from a name.
// Pure and thread-safe. Failures are CatalogError with the "locations.*" codes.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr size_t kLocationCodeMaxLength = 12;  // LOCATION_CODE_MAX_LENGTH

// Trimmed and upper-cased; fails locations.codeRequired when blank and locations.codeInvalid
// unless it matches ^[A-Z0-9][A-Z0-9_]{0,11}$.
std::string normalizeLocationCode(std::string_view code);

// The name in Latin letters: Arabic and other scripts transliterated, accents removed (ICU).
std::string transliterateToLatin(std::string_view name);

// The stem of a suggested code: the transliterated name as an upper-case slug of letters, digits
// and "_" (runs of anything else become one "_"), "_" trimmed from both ends, cut to 12 characters
// and trailing "_" trimmed again; "LOC01" when nothing is left.
std::string locationCodeStem(std::string_view name);

// Candidate n (from 0): the stem, then the stem cut to leave room for "_<n+1>" (trailing "_"
// trimmed) plus that suffix. A suffix of 12 or more characters fails locations.codeUnavailable.
std::string locationCodeCandidate(const std::string& stem, int64_t n);

}  // namespace kestrova::app
