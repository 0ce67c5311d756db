/*
 * Decodes PNG bytes held in memory through libpng and writes a PDF by hand as one growing string.
 * Decoding has libpng bring its input to four bytes a pixel, then blends that onto white into
 * three-byte pixels. Writing cuts the pixel string into equal bands, deflates each one and emits
 * three numbered objects per page. The writer notes the byte offset of each object as it goes,
 * because the table at the end of the PDF is built from them.
 */
#include "host/printing/helper/raster_pdf.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace kestrova::host {
namespace {

struct PngSource {
  std::string_view bytes;
  size_t offset = 0;
};

// libpng calls this whenever it wants more input. png_error does not return, so the copy is
// reached only when enough bytes are left: with 10 bytes, offset 8 and count 4, 12 > 10 ends the
// decoding.
void readFromMemory(png_structp png, png_bytep into, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->offset + count > source->bytes.size())
    png_error(png, "truncated image");
  std::copy_n(source->bytes.data() + source->offset, count, into);
  source->offset += count;
}

// By default libpng prints warnings to standard error; here they are dropped and decoding goes on.
void ignoreWarning(png_structp, png_const_charp) {}

class PngReader {
 public:
  PngReader() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (png_ == nullptr)
      throw std::runtime_error("Image could not be read");
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      // A constructor that throws gets no destructor call, so the first struct has to be freed
      // here.
      png_destroy_read_struct(&png_, nullptr, nullptr);
      throw std::runtime_error("Image could not be read");
    }
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  png_structp png_;
  png_infop info_;
};

std::string compress(const std::string& data) {
  // compressBound is the worst case, so the output always has room. compress2 takes size as the
  // capacity and replaces it with the length really written, hence the resize below.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), 6) != Z_OK) {
    throw std::runtime_error("Image could not be compressed");
  }
  out.resize(size);
  return out;
}

std::string number(double value) {
  // PDF numbers have no exponent form, which %f never produces: 283.46457 becomes "283.4646".
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// Objects are appended first and finish comes once, last. Slot 0 of the offsets stands for the
// free entry that heads the table.
class PdfWriter {
 public:
  PdfWriter() { out_ = "%PDF-1.4\n"; }
  // Ids must leave no gaps, since finish lists every slot from 1 up as in use. The caller puts the
  // stream's /Length in the dictionary; the newline before endstream is not part of it.
  void object(int id, const std::string& dictionary, const std::string* stream = nullptr) {
    if (static_cast<size_t>(id) >= offsets_.size())
      offsets_.resize(id + 1, 0);
    offsets_[id] = out_.size();
    out_ += std::to_string(id) + " 0 obj\n" + dictionary + "\n";
    if (stream != nullptr)
      out_ += "stream\n" + *stream + "\nendstream\n";
    out_ += "endobj\n";
  }
  std::string finish() {
    // Taken before the table is appended, because startxref must give the table's own position.
    const size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets_.size(); ++i) {
      char entry[32];
      // Each entry must be exactly 20 bytes, as readers seek by index. Object 1, right after the
      // 9-byte header, becomes "0000000009 00000 n " and a newline.
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets_[i]);
      out_ += entry;
    }
    out_ += "trailer\n<< /Size " + std::to_string(offsets_.size()) +
            " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  std::string out_;
  std::vector<size_t> offsets_{0};
};

}  // namespace

RgbImage loadPngOnWhite(std::string_view bytes) {
  PngReader reader;
  PngSource source{bytes};
  RgbImage image;
  std::vector<unsigned char> rgba;
  std::vector<png_bytep> rows;
  // libpng reports errors by jumping back here; every object above outlives the jump.
  if (setjmp(png_jmpbuf(reader.png_)))
    throw std::runtime_error("Image could not be read");
  png_set_read_fn(reader.png_, &source, readFromMemory);
  png_read_info(reader.png_, reader.info_);
  png_set_expand(reader.png_);
  png_set_strip_16(reader.png_);
  png_set_gray_to_rgb(reader.png_);
  // Only images still without alpha get the opaque filler, so that each pixel ends up as R, G, B,
  // A.
  png_set_add_alpha(reader.png_, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(reader.png_);
  // Has to follow the transformations above, or the row size read below would describe the
  // untransformed image.
  png_read_update_info(reader.png_, reader.info_);
  image.width = png_get_image_width(reader.png_, reader.info_);
  image.height = png_get_image_height(reader.png_, reader.info_);
  // The row pointers are spaced four bytes a pixel; longer rows would be written past their slots.
  if (png_get_rowbytes(reader.png_, reader.info_) != size_t{image.width} * 4)
    png_error(reader.png_, "unexpected layout");
  rgba.resize(size_t{image.width} * image.height * 4);
  rows.resize(image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    rows[y] = rgba.data() + size_t{y} * image.width * 4;
  png_read_image(reader.png_, rows.data());
  image.pixels.resize(size_t{image.width} * image.height * 3);
  for (size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
    const unsigned alpha = rgba[i + 3];
    // Black at alpha 128 gives (0 + 32385 + 127) / 255 = 127; alpha 0 gives 255 and alpha 255
    // leaves the channel unchanged.
    for (size_t c = 0; c < 3; ++c) {
      // Over white: c·a + 255·(255 − a), rounded.
      image.pixels[o + c] =
          static_cast<char>((rgba[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  return image;
}

std::string rasterPdf(const RgbImage& image, uint32_t pageCount, double pageWidthPt,
                      double pageHeightPt) {
  // Testing pageCount first keeps the remainder from dividing by zero. 600 rows on 2 pages make
  // bands of 300; 601 rows are refused.
  if (pageCount < 1 || image.height % pageCount != 0 || image.width == 0 || image.height == 0)
    throw std::runtime_error("Invalid page geometry");
  const uint32_t bandHeight = image.height / pageCount;
  const size_t bandBytes = size_t{image.width} * bandHeight * 3;
  PdfWriter pdf;
  std::string kids;
  for (uint32_t page = 0; page < pageCount; ++page)
    kids += std::to_string(3 + page * 3) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
  const std::string width = number(pageWidthPt);
  const std::string height = number(pageHeightPt);
  for (uint32_t page = 0; page < pageCount; ++page) {
    // Ids 1 and 2 are the catalog and page tree. Page 0 takes 3 for itself, 4 for its image and 5
    // for its content; page 1 starts at 6, matching the kids list.
    const int pageId = 3 + static_cast<int>(page) * 3;
    pdf.object(pageId, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
                           "] /Resources << /XObject << /Band " + std::to_string(pageId + 1) +
                           " 0 R >> >> /Contents " + std::to_string(pageId + 2) + " 0 R >>");
    const std::string band = compress(image.pixels.substr(size_t{page} * bandBytes, bandBytes));
    pdf.object(pageId + 1,
               "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                   " /Height " + std::to_string(bandHeight) +
                   " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate false /Filter "
                   "/FlateDecode /Length " +
                   std::to_string(band.size()) + " >>",
               &band);
    // PDF draws an image into a unit square, so this matrix stretches the band to the page size
    // used in the MediaBox.
    const std::string content = "q\n" + width + " 0 0 " + height + " 0 0 cm\n/Band Do\nQ";
    pdf.object(pageId + 2, "<< /Length " + std::to_string(content.size()) + " >>", &content);
  }
  return pdf.finish();
}

}  // namespace kestrova::host
