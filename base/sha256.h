// SHA-256 digests (OpenSSL). Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The 32-byte digest as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);

// The raw 32-byte digest.
std::string sha256Raw(std::string_view bytes);

// Lower-case hexadecimal text of arbitrary bytes.
std::string hexEncode(std::string_view bytes);

}  // namespace kestrova
