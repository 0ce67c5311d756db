// Images for the printing tests and benchmarks: PNG files made with libpng from pixel bytes, and
// the 1-bit dot images that fake printers decode from what they receive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::testing {

// A PNG of 8-bit pixels: channels 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA), rows top to
// bottom. Throws std::runtime_error when libpng fails.
std::string encodePng(uint32_t width, uint32_t height, uint32_t channels,
                      const std::vector<uint8_t>& pixels);
// The same with 16-bit samples (written big-endian, as PNG stores them).
std::string encodePng16(uint32_t width, uint32_t height, uint32_t channels,
                        const std::vector<uint16_t>& samples);
// A palette image: one index per pixel into RGB entries, with an alpha per entry (tRNS).
struct PaletteEntry {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};
std::string encodePalettePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                             const std::vector<PaletteEntry>& palette);
// A grey image of the given bit depth (1, 2 or 4), rows packed as PNG packs them.
std::string encodeLowDepthGreyPng(uint32_t width, uint32_t height, int bitDepth,
                                  const std::vector<uint8_t>& packedRows);

// Dots as a printer would put them on paper: true is black.
struct DotImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<bool> dots;

  bool black(uint32_t x, uint32_t y) const { return dots[size_t{y} * width + x]; }
  // Rows appended from 1-bit rows (most significant bit leftmost); blackBit is the bit value
  // printed black (1 in ESC/POS, 0 in TSPL).
  void appendRows(const std::string& bits, uint32_t bytesPerRow, uint32_t rows, bool blackBit);
};

}  // namespace kestrova::testing
