/*
 * Turns the JSON form of a print artifact into a checked Artifact and offers helpers for its hash
 * and PNG header. readArtifact checks types, decodes both documents and looks at the PNG
 * signature, but leaves ranges to checkArtifactLimits, which works on the filled struct. Nearly
 * every check goes through requireArtifact, so a bad input gives the same error whichever check it
 * fails. readPngHeader instead answers nullopt and never throws that error.
 */
#include "host/printing/artifact.h"

#include <cmath>

#include "base/base64.h"
#include "base/sha256.h"
#include "host/printing/printer_configuration.h"
#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

[[noreturn]] void invalidArtifact() {
  throw PrintingError(printing_code::kInvalidArtifact);
}

void requireArtifact(bool condition) {
  if (!condition)
    invalidArtifact();
}

std::string stringMember(const Json& object, const char* name) {
  const auto found = object.find(name);
  requireArtifact(found != object.end() && found->is_string());
  return found->get<std::string>();
}

// Without a fallback a missing or null member is refused. Negative numbers and floating-point
// ones, even 2.0, are refused in either case.
uint64_t unsignedMember(const Json& object, const char* name, std::optional<uint64_t> fallback) {
  const auto found = object.find(name);
  if ((found == object.end() || found->is_null()) && fallback)
    return *fallback;
  // Parsed JSON holds whole numbers as unsigned; values built in code may hold them as signed.
  requireArtifact(found != object.end() && found->is_number_integer() &&
                  (found->is_number_unsigned() || found->get<int64_t>() >= 0));
  return found->get<uint64_t>();
}

std::string decode(const std::string& text) {
  // Checked before decoding, so the limit also bounds the memory used: 16,777,216 characters
  // decode to at most 12,582,912 bytes.
  requireArtifact(text.size() <= kMaxArtifactBase64Chars);
  auto bytes = base64Decode(text);
  requireArtifact(bytes.has_value());
  return std::move(*bytes);
}

bool isHexDigest(std::string_view text) {
  if (text.size() != 64)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  }
  return true;
}

// The caller must make sure that four bytes exist from at onwards. The cast to unsigned char stops
// bytes above 0x7f from being sign-extended; 00 00 01 2C gives 1 * 256 + 44 = 300.
uint32_t bigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

Artifact readArtifact(const Json& value) {
  requireArtifact(value.is_object());
  Artifact artifact;
  artifact.pngBase64 = stringMember(value, "pngBase64");
  artifact.pdfBase64 = stringMember(value, "pdfBase64");
  artifact.widthPx = unsignedMember(value, "widthPx", std::nullopt);
  artifact.heightPx = unsignedMember(value, "heightPx", std::nullopt);
  artifact.widthMm = numberMember(value, "widthMm", printing_code::kInvalidArtifact);
  artifact.heightMm = numberMember(value, "heightMm", printing_code::kInvalidArtifact);
  artifact.outputHash = stringMember(value, "outputHash");
  artifact.rendererVersion = stringMember(value, "rendererVersion");
  artifact.pageCount = unsignedMember(value, "pageCount", 1);
  artifact.png = decode(artifact.pngBase64);
  artifact.pdf = decode(artifact.pdfBase64);
  requireArtifact(artifact.png.size() >= 8 && artifact.png.compare(0, 8, kPngSignature) == 0);
  return artifact;
}

void checkArtifactLimits(const Artifact& artifact) {
  // Must come before the division below, which a page count of 0 would break.
  requireArtifact(artifact.pageCount >= 1 && artifact.pageCount <= 12);
  requireArtifact(artifact.widthPx >= 1 && artifact.widthPx <= 12000);
  requireArtifact(artifact.heightPx >= 1 && artifact.heightPx <= 12000);
  // heightPx covers all pages stacked, so it must split into equal bands: 3600 over 3 pages gives
  // 1200 each, 3601 is refused.
  requireArtifact(artifact.heightPx % artifact.pageCount == 0);
  requireArtifact(std::isfinite(artifact.heightMm) && artifact.heightMm > 0 &&
                  artifact.heightMm <= 1600);
  // Only the form is checked here, in either letter case; the digest is not compared with
  // artifactHash.
  requireArtifact(isHexDigest(artifact.outputHash));
  const auto& version = artifact.rendererVersion;
  requireArtifact(version == "raster-2" || version == "raster-3" || version == "raster-4" ||
                  version == "product-labels-2");
}

std::string artifactHash(const Artifact& artifact) {
  // Hashes the Base64 text, not the decoded bytes, so another encoding of the same bytes changes
  // the hash. Base64 has no colon, which keeps the borders between the parts clear.
  return sha256Hex(artifact.rendererVersion + ":" + artifact.pngBase64 + ":" + artifact.pdfBase64);
}

std::optional<PngHeader> readPngHeader(std::string_view png) {
  // Signature (8), chunk length (4), "IHDR" (4), then 13 bytes of header data.
  if (png.size() < 8 + 8 + 13 || png.substr(0, 8) != kPngSignature || bigEndian32(png, 8) != 13 ||
      png.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  PngHeader header;
  // The size check above guarantees 29 bytes, so offset 28 is the last one readable. Bytes 26 and
  // 27 (compression and filter method) are skipped, and the chunk's checksum is not verified.
  header.width = bigEndian32(png, 16);
  header.height = bigEndian32(png, 20);
  header.bitDepth = static_cast<uint8_t>(png[24]);
  header.colourType = static_cast<uint8_t>(png[25]);
  header.interlace = static_cast<uint8_t>(png[28]);
  return header;
}

}  // namespace kestrova::host
