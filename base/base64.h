// Standard Base64 (RFC 4648 alphabet with "+" and "/") with padding.
//
// Decoding is strict: the length must be a multiple of four, padding only at the end, no white
// space or other characters, and unused bits of the last group must be zero. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

std::string base64Encode(std::string_view bytes);

// nullopt when the text is not strict standard Base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace kestrova
