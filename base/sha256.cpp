/*
 * Digests bytes with OpenSSL's one-shot EVP call and writes bytes as hexadecimal; the text digest
 * is the raw one passed through the encoder.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kestrova {

std::string sha256Raw(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up; 0xAF gives "af".
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  return hexEncode(sha256Raw(bytes));
}

}  // namespace kestrova
