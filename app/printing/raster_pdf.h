// The PDF forms of a raster print: one page that shows a JPEG at the page size (receipts), and
// pages that each show one deflated RGB row image (label sheets).
//
// Written byte for byte: "%PDF-1.4", numbered objects with recorded offsets, the cross-reference
// table and the trailer, so that the host's spooler path (which needs the "%PDF-1.4" start) and
// any reader accept it. Page sizes are 72 × mm / 25.4 points with four decimals. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

std::string rasterPdf(std::string_view jpeg, int widthPx, int heightPx, double widthMm,
                      double heightMm);

struct PdfRowImage {
  std::string deflatedRgb;  // zlib stream of widthPx × heightPx × 3 bytes
  int widthPx = 0;
  int heightPx = 0;
};

// The label PDF may not grow beyond this many bytes, nor hold more bytes of compressed row images.
inline constexpr size_t kMaxLabelPdfBytes = 67'108'864;
inline constexpr size_t kMaxLabelPdfImageBytes = 62'914'560;

// One page per entry of `pages`, each showing rowImages[pages[i]]; identical rows share an image.
// Throws PrintingError("barcodes.pdfTooLarge") when the images or the document pass the limits
// above, and std::invalid_argument when there is no page or a page names a missing image.
std::string labelPdf(const std::vector<PdfRowImage>& rowImages, const std::vector<size_t>& pages,
                     double widthMm, double pageHeightMm);

// 72 × mm / 25.4 with exactly four decimals.
std::string pdfPoints(double mm);

}  // namespace kestrova::app
