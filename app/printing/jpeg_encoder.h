// JPEG encoding of an RGB raster (libjpeg), for the raster PDF. Thread-safe; throws
// PrintingError("printing.render_failed") when the encoder fails.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova::app {

// rgb holds height rows of width × 3 bytes; quality 1..100.
std::string encodeJpeg(const uint8_t* rgb, int width, int height, int quality);

}  // namespace kestrova::app
