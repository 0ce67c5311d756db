// The pieces of the print helper that do not talk to the spooler: reading the PNG and writing
// the PDF the spooler prints.
//
// loadPngOnWhite decodes any PNG (palette, grey, 16-bit and alpha included) into 8-bit RGB with
// transparent pixels laid on white; it throws std::runtime_error on a broken image.
// rasterPdf stacks `pageCount` horizontal bands of the image, one per page, each page exactly
// pageWidthPt × pageHeightPt points and filled by its band (no smoothing: label bars stay sharp).
// Thread-safe (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::host {

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;  // width × height × 3 bytes, rows top to bottom
};

RgbImage loadPngOnWhite(std::string_view png);

std::string rasterPdf(const RgbImage& image, uint32_t pageCount, double pageWidthPt,
                      double pageHeightPt);

}  // namespace kestrova::host
