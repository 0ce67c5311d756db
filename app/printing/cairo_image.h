// A white RGB image with its cairo drawing context, and its pixels as PNG bytes or packed RGB.
//
// Construction throws PrintingError("printing.render_failed") when cairo cannot make the surface
// or its context (a missing drawing context), as do png() and rgb() when drawing failed. One
// thread at a time; owns its surface and context.
#pragma once

#include <string>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace kestrova::app {

class CairoImage {
 public:
  CairoImage(int widthPx, int heightPx);
  ~CairoImage();
  CairoImage(const CairoImage&) = delete;
  CairoImage& operator=(const CairoImage&) = delete;

  cairo_t* cairo() const { return cairo_; }
  cairo_surface_t* surface() const { return surface_; }
  int widthPx() const { return widthPx_; }
  int heightPx() const { return heightPx_; }

  std::string png() const;
  // widthPx × heightPx × 3 bytes, rows top to bottom.
  std::string rgb() const;

 private:
  void checkDrawn() const;

  int widthPx_;
  int heightPx_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cairo_ = nullptr;
};

}  // namespace kestrova::app
