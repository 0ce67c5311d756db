#include "host/printing/png_pixels.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

struct MemorySource {
  std::string_view bytes;
  size_t offset = 0;
};

void readMemory(png_structp png, png_bytep into, png_size_t count) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (count > source->bytes.size() - source->offset)
    png_error(png, "truncated");
  std::memcpy(into, source->bytes.data() + source->offset, count);
  source->offset += count;
}

void quietWarning(png_structp, png_const_charp) {}

// A corrupt artifact is an ordinary refusal: no message on standard error.
[[noreturn]] void quietError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

// Owns libpng's read state for one decode.
class PngReadState {
 public:
  PngReadState() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (png_ != nullptr)
      info_ = png_create_info_struct(png_);
  }
  ~PngReadState() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  PngReadState(const PngReadState&) = delete;
  PngReadState& operator=(const PngReadState&) = delete;
  bool ready() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The libpng calls, kept apart from C++ objects with destructors: png_error longjmps out of them.
// Returns false on any decoding failure.
bool decodeInto(PngReadState& state, MemorySource& source, uint64_t expectedWidth,
                uint64_t expectedHeight, PngPixels& out, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(state.png_)))
    return false;
  png_set_read_fn(state.png_, &source, readMemory);
  png_read_info(state.png_, state.info_);
  if (png_get_color_type(state.png_, state.info_) == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(state.png_);
    if (png_get_valid(state.png_, state.info_, PNG_INFO_tRNS))
      png_set_tRNS_to_alpha(state.png_);
  }
  png_set_strip_16(state.png_);
  png_read_update_info(state.png_, state.info_);
  const png_uint_32 width = png_get_image_width(state.png_, state.info_);
  const png_uint_32 height = png_get_image_height(state.png_, state.info_);
  const int channels = png_get_channels(state.png_, state.info_);
  if (width != expectedWidth || height != expectedHeight ||
      png_get_interlace_type(state.png_, state.info_) != PNG_INTERLACE_NONE ||
      png_get_bit_depth(state.png_, state.info_) != 8 || channels < 1 || channels > 4) {
    return false;
  }
  const size_t rowBytes = png_get_rowbytes(state.png_, state.info_);
  if (rowBytes != size_t{width} * static_cast<size_t>(channels) ||
      rowBytes * height > kMaxDecodedBytes) {
    return false;
  }
  out.width = width;
  out.height = height;
  out.channels = static_cast<uint32_t>(channels);
  out.data.resize(rowBytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = out.data.data() + size_t{y} * rowBytes;
  png_read_image(state.png_, rows.data());
  png_read_end(state.png_, nullptr);
  return true;
}

}  // namespace

PngPixels decodePngPixels(std::string_view png, uint64_t expectedWidth, uint64_t expectedHeight) {
  PngReadState state;
  MemorySource source{png};
  PngPixels pixels;
  std::vector<png_bytep> rows;
  if (!state.ready() || !decodeInto(state, source, expectedWidth, expectedHeight, pixels, rows))
    throw PrintingError(printing_code::kInvalidArtifact);
  return pixels;
}

}  // namespace kestrova::host
