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

bool writePng(png_structp png, png_infop info, uint32_t width, uint32_t height, int colourType,
              std::vector<png_bytep>& rows, std::string& out) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_set_write_fn(png, &out, appendToString, noFlush);
  png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::string encodePng(uint32_t width, uint32_t height, uint32_t channels,
                      const std::vector<uint8_t>& pixels) {
  const int colourType = colourTypeOf(channels);
  if (pixels.size() != size_t{width} * height * channels)
    throw std::runtime_error("pixel buffer does not match the size");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(pixels.data() + size_t{y} * width * channels);
  std::string out;
  const bool written = info != nullptr && writePng(png, info, width, height, colourType, rows, out);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!written)
    throw std::runtime_error("libpng could not write the image");
  return out;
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
