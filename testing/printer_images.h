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
