// LIKE patterns that match user text literally (bound as parameters, never spliced into SQL).
#pragma once

#include <string>

namespace kestrova::app {

// Escapes "\", "%" and "_" so that text matches itself in LIKE ... ESCAPE '\'.
std::string escapeLikePattern(const std::string& text);
// "%" + the escaped text + "%": matches any value containing the text.
std::string likeContainsPattern(const std::string& text);

}  // namespace kestrova::app
