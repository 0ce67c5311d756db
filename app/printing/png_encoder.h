// PNG encoding of a grey raster (libpng), for the artifacts printers receive. A receipt is black on
// white: one grey byte a pixel, no filter, and run-length deflate keep the encoding fast on a roll
// of thousands of rows. Thread-safe; throws PrintingError("printing.render_failed") when the
// encoder fails.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova::app {

// grey holds height rows of width bytes.
std::string encodeGreyPng(const uint8_t* grey, int width, int height);

}  // namespace kestrova::app
