#include "app/printing/receipt_renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "app/printing/jpeg_encoder.h"
#include "app/printing/png_encoder.h"
#include "app/printing/printing_error.h"
#include "app/printing/raster_pdf.h"
#include "base/base64.h"
#include "base/sha256.h"

namespace kestrova::app {
namespace {

constexpr int kJpegQuality = 98;
constexpr std::string_view kPngDataUriPrefix = "data:image/png;base64,";

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;

struct ByteReader {
  std::string_view bytes;
  size_t at = 0;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<ByteReader*>(closure);
  if (reader->bytes.size() - reader->at < length)
    return CAIRO_STATUS_READ_ERROR;
  std::copy_n(reader->bytes.data() + reader->at, length, data);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// A PNG data URI as a surface; nothing for any other image or one that does not decode.
Surface decodeLogo(std::string_view dataUri) {
  if (dataUri.substr(0, kPngDataUriPrefix.size()) != kPngDataUriPrefix)
    return nullptr;
  const std::optional<std::string> png = base64Decode(dataUri.substr(kPngDataUriPrefix.size()));
  if (!png)
    return nullptr;
  ByteReader reader{*png};
  Surface surface(cairo_image_surface_create_from_png_stream(readBytes, &reader));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  return surface;
}

class Painter {
 public:
  Painter(cairo_t* cairo, PangoText& text, const ReceiptTextMeasurer& measurer, int dpi)
      : cairo_(cairo), text_(text), measurer_(measurer), dpi_(dpi) {}

  void operator()(const TextMark& mark) {
    const TextFace face = measurer_.face(mark.style);
    const PangoTextMetrics metrics = text_.metrics(mark.text, face, mark.direction);
    const double left = px(mark.xMm);
    const double right = px(mark.xMm + mark.widthMm);
    double x = left + metrics.inkLeftPx;
    if (mark.align == TextAlign::centre) {
      x = (left + right + metrics.inkLeftPx - metrics.inkRightPx) / 2;
    } else if (mark.align == TextAlign::right) {
      x = right - metrics.inkRightPx;
    }
    text_.draw(cairo_, mark.text, face, mark.direction, x, px(mark.baselineMm));
  }

  void operator()(const RuleMark& mark) {
    cairo_rectangle(cairo_, px(mark.xMm), px(mark.yMm), std::max(1.0, px(mark.widthMm)),
                    std::max(1.0, px(mark.heightMm > 0 ? mark.heightMm : 0.15)));
    cairo_fill(cairo_);
  }

  void operator()(const ImageMark& mark) {
    Surface logo = decodeLogo(mark.dataUri);
    if (!logo)
      return;
    const double imageWidth = cairo_image_surface_get_width(logo.get());
    const double imageHeight = cairo_image_surface_get_height(logo.get());
    if (imageWidth <= 0 || imageHeight <= 0)
      return;
    const double boxWidth = px(mark.widthMm);
    const double boxHeight = px(mark.heightMm);
    const double scale = std::min(boxWidth / imageWidth, boxHeight / imageHeight);
    cairo_save(cairo_);
    cairo_translate(cairo_, px(mark.xMm) + (boxWidth - imageWidth * scale) / 2,
                    px(mark.yMm) + (boxHeight - imageHeight * scale) / 2);
    cairo_scale(cairo_, scale, scale);
    cairo_set_source_surface(cairo_, logo.get(), 0, 0);
    cairo_paint(cairo_);
    cairo_restore(cairo_);
    cairo_set_source_rgb(cairo_, 0, 0, 0);
  }

 private:
  double px(double mm) const { return pixelsFromMm(mm, dpi_); }

  cairo_t* cairo_;
  PangoText& text_;
  const ReceiptTextMeasurer& measurer_;
  int dpi_;
};

// The surface's pixels as grey rows and as packed RGB rows (cairo keeps RGB24 as native-endian
// 0xXXRRGGBB words). Everything is drawn in black on white with grey antialiasing, so the three
// channels are equal and green stands for all.
struct Rasters {
  std::string grey;
  std::string rgb;
};

Rasters rasters(cairo_surface_t* surface, int width, int height) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  Rasters result{std::string(pixels, '\0'), std::string(pixels * 3, '\0')};
  size_t at = 0;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x, ++at) {
      const uint32_t pixel = row[x];
      result.grey[at] = static_cast<char>((pixel >> 8) & 0xFF);
      result.rgb[3 * at] = static_cast<char>((pixel >> 16) & 0xFF);
      result.rgb[3 * at + 1] = static_cast<char>((pixel >> 8) & 0xFF);
      result.rgb[3 * at + 2] = static_cast<char>(pixel & 0xFF);
    }
  }
  return result;
}

}  // namespace

std::string printArtifactHash(std::string_view version, std::string_view pngBase64,
                              std::string_view pdfBase64) {
  std::string joined;
  joined.reserve(version.size() + pngBase64.size() + pdfBase64.size() + 2);
  joined.append(version).append(":").append(pngBase64).append(":").append(pdfBase64);
  return sha256Hex(joined);
}

Json PrintArtifact::toJson() const {
  Json value = {{"pngBase64", pngBase64},   {"pdfBase64", pdfBase64},
                {"widthPx", widthPx},       {"heightPx", heightPx},
                {"widthMm", widthMm},       {"heightMm", heightMm},
                {"outputHash", outputHash}, {"rendererVersion", rendererVersion}};
  if (rendererVersion != kReceiptRendererVersion)
    value["pageCount"] = pageCount;
  return value;
}

PrintArtifact ReceiptRenderer::render(const std::vector<ReceiptRow>& rows,
                                      const ReceiptPaper& paper, std::string_view locale) {
  const ReceiptTextMeasurer measurer(text_, paper.dpi);
  const ReceiptLayout layout = layoutReceipt(rows, paper, localeDirection(locale), measurer);
  const int width = canvasWidthPx(paper);
  const double heightPx = std::ceil(pixelsFromMm(layout.heightMm, paper.dpi));
  if (width < 1 || width > kMaxCanvasSidePx)
    throw PrintingError("printing.incompatible_media");
  if (!(heightPx >= 1 && heightPx <= kMaxCanvasSidePx) ||
      static_cast<double>(width) * heightPx > static_cast<double>(kMaxCanvasAreaPx)) {
    throw PrintingError("printing.receipt_too_long");
  }
  const int height = static_cast<int>(heightPx);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  Cairo cairo(cairo_create(surface.get()));
  if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) {
    throw PrintingError("printing.render_failed");
  }
  cairo_set_source_rgb(cairo.get(), 1, 1, 1);
  cairo_paint(cairo.get());
  cairo_set_source_rgb(cairo.get(), 0, 0, 0);
  Painter painter(cairo.get(), text_, measurer, paper.dpi);
  for (const LayoutMark& mark : layout.marks)
    std::visit(painter, mark);
  if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) {
    throw PrintingError("printing.render_failed");
  }

  PrintArtifact artifact;
  artifact.widthPx = width;
  artifact.heightPx = height;
  artifact.widthMm = paper.widthMm;
  artifact.heightMm = mmFromPixels(height, paper.dpi);
  artifact.rendererVersion = std::string(kReceiptRendererVersion);
  const Rasters pixels = rasters(surface.get(), width, height);
  artifact.png = encodeGreyPng(reinterpret_cast<const uint8_t*>(pixels.grey.data()), width, height);
  const std::string jpeg =
      encodeJpeg(reinterpret_cast<const uint8_t*>(pixels.rgb.data()), width, height, kJpegQuality);
  artifact.pdf = rasterPdf(jpeg, width, height, artifact.widthMm, artifact.heightMm);
  artifact.pngBase64 = base64Encode(artifact.png);
  // The whole PDF in one piece: chunks encoded one by one would put padding inside the text.
  artifact.pdfBase64 = base64Encode(artifact.pdf);
  artifact.outputHash =
      printArtifactHash(artifact.rendererVersion, artifact.pngBase64, artifact.pdfBase64);
  return artifact;
}

}  // namespace kestrova::app
