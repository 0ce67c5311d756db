#include "testing/printer_images.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace kestrova::testing {
namespace {

void appendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void noFlush(png_structp) {}

int colourTypeOf(uint32_t channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    case 4:
      return PNG_COLOR_TYPE_RGBA;
    default:
      throw std::runtime_error("unsupported channel count");
  }
}

struct PngFormat {
  int colourType = PNG_COLOR_TYPE_GRAY;
  int bitDepth = 8;
  size_t rowBytes = 0;
  std::vector<PaletteEntry> palette;
};

bool writePng(png_structp png, png_infop info, uint32_t width, uint32_t height,
              const PngFormat& format, std::vector<png_bytep>& rows, std::string& out) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_set_write_fn(png, &out, appendToString, noFlush);
  png_set_IHDR(png, info, width, height, format.bitDepth, format.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  std::vector<png_byte> alphas;
  for (const auto& entry : format.palette) {
    colours.push_back({entry.red, entry.green, entry.blue});
    alphas.push_back(entry.alpha);
  }
  if (!colours.empty()) {
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

std::string writeImage(uint32_t width, uint32_t height, const PngFormat& format,
                       const uint8_t* bytes, size_t size) {
  if (size != format.rowBytes * height)
    throw std::runtime_error("pixel buffer does not match the size");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(bytes + size_t{y} * format.rowBytes);
  std::string out;
  const bool written = info != nullptr && writePng(png, info, width, height, format, rows, out);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!written)
    throw std::runtime_error("libpng could not write the image");
  return out;
}

}  // namespace

std::string encodePng(uint32_t width, uint32_t height, uint32_t channels,
                      const std::vector<uint8_t>& pixels) {
  const PngFormat format{colourTypeOf(channels), 8, size_t{width} * channels, {}};
  return writeImage(width, height, format, pixels.data(), pixels.size());
}

std::string encodePng16(uint32_t width, uint32_t height, uint32_t channels,
                        const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (uint16_t sample : samples) {
    bytes.push_back(static_cast<uint8_t>(sample >> 8));
    bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
  }
  const PngFormat format{colourTypeOf(channels), 16, size_t{width} * channels * 2, {}};
  return writeImage(width, height, format, bytes.data(), bytes.size());
}

std::string encodePalettePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                             const std::vector<PaletteEntry>& palette) {
  const PngFormat format{PNG_COLOR_TYPE_PALETTE, 8, width, palette};
  return writeImage(width, height, format, indices.data(), indices.size());
}

std::string encodeLowDepthGreyPng(uint32_t width, uint32_t height, int bitDepth,
                                  const std::vector<uint8_t>& packedRows) {
  const size_t rowBytes = (size_t{width} * static_cast<size_t>(bitDepth) + 7) / 8;
  const PngFormat format{PNG_COLOR_TYPE_GRAY, bitDepth, rowBytes, {}};
  return writeImage(width, height, format, packedRows.data(), packedRows.size());
}

void DotImage::appendRows(const std::string& bits, uint32_t bytesPerRow, uint32_t rows,
                          bool blackBit) {
  if (width == 0 && height == 0)
    width = bytesPerRow * 8;
  if (width != bytesPerRow * 8 || bits.size() != size_t{bytesPerRow} * rows)
    throw std::runtime_error("rows of another width");
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto byte = static_cast<uint8_t>(bits[size_t{y} * bytesPerRow + x / 8]);
      dots.push_back(((byte >> (7 - x % 8)) & 1) == (blackBit ? 1 : 0));
    }
  }
  height += rows;
}

}  // namespace kestrova::testing
