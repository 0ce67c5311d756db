#include "app/printing/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

// libjpeg reports errors by calling error_exit, which must not return: jump back to the caller.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf escape;
};

void leaveOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

// Runs the whole compression; false when libjpeg failed. No C++ object with a destructor lives in
// this frame, so the jump back skips nothing.
bool compress(const uint8_t* rgb, int width, int height, int quality, unsigned char** output,
              unsigned long* size) {
  jpeg_compress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = leaveOnError;
  if (setjmp(errors.escape)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, output, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::string encodeJpeg(const uint8_t* rgb, int width, int height, int quality) {
  unsigned char* output = nullptr;
  unsigned long size = 0;
  const bool ok = compress(rgb, width, height, quality, &output, &size);
  std::string bytes;
  if (ok && output)
    bytes.assign(reinterpret_cast<const char*>(output), size);
  std::free(output);
  if (!ok || bytes.empty())
    throw PrintingError("printing.render_failed");
  return bytes;
}

}  // namespace kestrova::app
