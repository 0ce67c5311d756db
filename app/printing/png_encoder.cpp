#include "app/printing/png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

// Runs the whole encoding; false when libpng failed (it reports by jumping back here). No C++
// object with a destructor lives in this frame.
bool encode(const uint8_t* grey, int width, int height, std::string* output) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, output, appendBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(grey + static_cast<size_t>(y) * width));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string encodeGreyPng(const uint8_t* grey, int width, int height) {
  std::string bytes;
  if (!encode(grey, width, height, &bytes) || bytes.empty()) {
    throw PrintingError("printing.render_failed");
  }
  return bytes;
}

}  // namespace kestrova::app
