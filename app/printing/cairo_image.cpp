#include "app/printing/cairo_image.h"

#include <cairo.h>

#include <cstdint>

#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

cairo_status_t appendPngBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

CairoImage::CairoImage(int widthPx, int heightPx) : widthPx_(widthPx), heightPx_(heightPx) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, widthPx, heightPx);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    throw PrintingError("printing.render_failed");
  }
  cairo_ = cairo_create(surface_);
  if (cairo_status(cairo_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cairo_);
    cairo_surface_destroy(surface_);
    throw PrintingError("printing.render_failed");
  }
  cairo_set_source_rgb(cairo_, 1, 1, 1);
  cairo_paint(cairo_);
  cairo_set_source_rgb(cairo_, 0, 0, 0);
}

CairoImage::~CairoImage() {
  cairo_destroy(cairo_);
  cairo_surface_destroy(surface_);
}

void CairoImage::checkDrawn() const {
  if (cairo_status(cairo_) != CAIRO_STATUS_SUCCESS)
    throw PrintingError("printing.render_failed");
}

std::string CairoImage::png() const {
  checkDrawn();
  std::string bytes;
  if (cairo_surface_write_to_png_stream(surface_, appendPngBytes, &bytes) != CAIRO_STATUS_SUCCESS)
    throw PrintingError("printing.render_failed");
  return bytes;
}

std::string CairoImage::rgb() const {
  checkDrawn();
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  std::string bytes(static_cast<size_t>(widthPx_) * static_cast<size_t>(heightPx_) * 3, '\0');
  size_t at = 0;
  for (int y = 0; y < heightPx_; ++y) {
    // RGB24 keeps each pixel as a native-endian 0xXXRRGGBB word.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < widthPx_; ++x) {
      bytes[at++] = static_cast<char>((row[x] >> 16) & 0xFF);
      bytes[at++] = static_cast<char>((row[x] >> 8) & 0xFF);
      bytes[at++] = static_cast<char>(row[x] & 0xFF);
    }
  }
  return bytes;
}

}  // namespace kestrova::app
