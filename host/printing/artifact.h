// A print artifact: the rendered PNG (and PDF) with its geometry, as the front end hands it over.
//
// readArtifact performs the intake checks (member types, text sizes, strict Base64, PNG
// signature); checkArtifactLimits the geometry and version limits checked when a submission
// starts. Both throw PrintingError(invalid_artifact). Thread-safe (pure functions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kestrova::host {

inline constexpr size_t kMaxArtifactBase64Chars = 16'777'216;

struct Artifact {
  std::string pngBase64;
  std::string pdfBase64;
  uint64_t widthPx = 0;
  uint64_t heightPx = 0;
  double widthMm = 0;
  double heightMm = 0;  // one page
  std::string outputHash;
  std::string rendererVersion;
  uint64_t pageCount = 1;
  // Decoded bytes.
  std::string png;
  std::string pdf;

  bool isLabels() const { return rendererVersion == "product-labels-2"; }
};

Artifact readArtifact(const Json& value);
void checkArtifactLimits(const Artifact& artifact);

// The hash that binds an artifact's parts: SHA-256 of rendererVersion ":" png ":" pdf (Base64).
std::string artifactHash(const Artifact& artifact);

// The header of a PNG: its first chunk must be IHDR.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colourType = 0;
  uint8_t interlace = 0;
};
std::optional<PngHeader> readPngHeader(std::string_view png);

}  // namespace kestrova::host
