// ASCII case folding for protocol texts (header names, URI schemes, charset labels): only A-Z
// change, every other byte (UTF-8 included) stays as it is, whatever the process locale.
// Thread-safe (pure functions).
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

std::string asciiLower(std::string_view text);

// True when the texts are equal once A-Z are lower-cased.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace kestrova
