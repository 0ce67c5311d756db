#include "app/printing/raster_pdf.h"

#include <cstdio>
#include <stdexcept>

#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

class PdfWriter {
 public:
  PdfWriter() { bytes_ = "%PDF-1.4\n"; }

  void object(std::string_view dictionary) {
    begin();
    bytes_ += dictionary;
    bytes_ += "\nendobj\n";
  }

  void stream(std::string_view dictionary, std::string_view data) {
    begin();
    bytes_ += dictionary;
    bytes_ += "\nstream\n";
    bytes_ += data;
    bytes_ += "\nendstream\nendobj\n";
  }

  size_t size() const { return bytes_.size(); }

  std::string finish() {
    const size_t xref = bytes_.size();
    bytes_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets_) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      bytes_ += line;
    }
    bytes_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) +
              " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::move(bytes_);
  }

 private:
  void begin() {
    offsets_.push_back(bytes_.size());
    bytes_ += std::to_string(offsets_.size()) + " 0 obj\n";
  }

  std::string bytes_;
  std::vector<size_t> offsets_;
};

std::string pageContent(const std::string& width, const std::string& height,
                        std::string_view name) {
  return "q\n" + width + " 0 0 " + height + " 0 0 cm\n/" + std::string(name) + " Do\nQ\n";
}

// Checked while the document grows, so an oversized export stops before it is complete.
void checkLabelPdfSize(const PdfWriter& pdf) {
  if (pdf.size() > kMaxLabelPdfBytes)
    throw PrintingError("barcodes.pdfTooLarge");
}

}  // namespace

std::string pdfPoints(double mm) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", 72 * mm / 25.4);
  return text;
}

std::string rasterPdf(std::string_view jpeg, int widthPx, int heightPx, double widthMm,
                      double heightMm) {
  const std::string width = pdfPoints(widthMm);
  const std::string height = pdfPoints(heightMm);
  PdfWriter pdf;
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
             "] /Resources << /XObject << /Receipt 4 0 R >> >> /Contents 5 0 R >>");
  pdf.stream("<< /Type /XObject /Subtype /Image /Width " + std::to_string(widthPx) + " /Height " +
                 std::to_string(heightPx) +
                 " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                 std::to_string(jpeg.size()) + " >>",
             jpeg);
  const std::string content = pageContent(width, height, "Receipt");
  pdf.stream("<< /Length " + std::to_string(content.size()) + " >>", content);
  return pdf.finish();
}

std::string labelPdf(const std::vector<PdfRowImage>& rowImages, const std::vector<size_t>& pages,
                     double widthMm, double pageHeightMm) {
  if (pages.empty())
    throw std::invalid_argument("a label PDF needs at least one page");
  size_t imageBytes = 0;
  for (const PdfRowImage& image : rowImages)
    imageBytes += image.deflatedRgb.size();
  for (size_t page : pages) {
    if (page >= rowImages.size())
      throw std::invalid_argument("a label PDF page shows a row image that does not exist");
  }
  if (imageBytes > kMaxLabelPdfImageBytes)
    throw PrintingError("barcodes.pdfTooLarge");
  const std::string width = pdfPoints(widthMm);
  const std::string height = pdfPoints(pageHeightMm);
  // Objects: 1 catalog, 2 pages, then a page and its content per page, then the images.
  const size_t firstImage = 3 + 2 * pages.size();
  PdfWriter pdf;
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    kids += (i ? " " : "") + std::to_string(3 + 2 * i) + " 0 R";
  }
  pdf.object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  const std::string content = pageContent(width, height, "Label");
  for (size_t i = 0; i < pages.size(); ++i) {
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
               "] /Resources << /XObject << /Label " + std::to_string(firstImage + pages[i]) +
               " 0 R >> >> /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
    pdf.stream("<< /Length " + std::to_string(content.size()) + " >>", content);
  }
  for (const PdfRowImage& image : rowImages) {
    pdf.stream("<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.widthPx) +
                   " /Height " + std::to_string(image.heightPx) +
                   " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                   std::to_string(image.deflatedRgb.size()) + " >>",
               image.deflatedRgb);
    checkLabelPdfSize(pdf);
  }
  const std::string bytes = pdf.finish();
  if (bytes.size() > kMaxLabelPdfBytes)
    throw PrintingError("barcodes.pdfTooLarge");
  return bytes;
}

}  // namespace kestrova::app
