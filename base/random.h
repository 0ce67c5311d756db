// Cryptographically strong random bytes (the kernel's getrandom). Thread-safe.
// Fails with std::runtime_error only when the kernel refuses, which does not happen in practice.
#pragma once

#include <string>

namespace kestrova {

std::string randomBytes(size_t count);

// count random bytes as 2·count lower-case hexadecimal characters.
std::string randomHex(size_t count);

// A random version-4 UUID, lower-case and hyphenated (8-4-4-4-12).
std::string randomUuidV4();

// True for a lower-case or upper-case hyphenated UUID text of 36 characters.
bool isUuidText(std::string_view text);

}  // namespace kestrova
