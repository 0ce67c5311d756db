// Decoding a print artifact's PNG into 8-bit pixels for the network printers.
//
// Palettes (with their transparency) are expanded to RGB(A) and 16-bit channels are stripped to 8
// bits; nothing else is converted. The image must be exactly the expected size, not interlaced, 8
// bits per channel, grey (1 channel), grey + alpha (2), RGB (3) or RGBA (4), and its decoded
// pixels must take fewer than kMaxDecodedBytes + 1 bytes. Anything else, a truncated or corrupt
// file included, throws PrintingError(invalid_artifact). Thread-safe (pure function).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrova::host {

inline constexpr size_t kMaxDecodedBytes = 30'720'000;

struct PngPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;      // 1 to 4
  std::vector<uint8_t> data;  // rows top to bottom, width * channels bytes each
};

PngPixels decodePngPixels(std::string_view png, uint64_t expectedWidth, uint64_t expectedHeight);

}  // namespace kestrova::host
