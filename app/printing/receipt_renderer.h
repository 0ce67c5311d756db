// Receipt rows rendered to the artifact the host prints: a PNG of the whole roll, the same raster
// as a one-page PDF, the geometry, the renderer version and the hash that binds them.
//
// The canvas is round(px(paper width)) wide and ceil(px(layout height)) high, white, with the
// marks in black; at most 12000 px a side and 12,000,000 px in all (printing.incompatible_media
// for the width, printing.receipt_too_long for the rest). Failures throw PrintingError before
// anything is produced. One renderer per thread; the fonts are shared and loaded once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/printing/pango_text.h"
#include "app/printing/receipt_fonts.h"
#include "app/printing/receipt_layout.h"
#include "app/printing/receipt_row.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr std::string_view kReceiptRendererVersion = "raster-4";

struct PrintArtifact {
  std::string png;
  std::string pdf;
  std::string pngBase64;
  std::string pdfBase64;
  int widthPx = 0;
  int heightPx = 0;
  double widthMm = 0;
  double heightMm = 0;
  int pageCount = 1;
  std::string rendererVersion;
  std::string outputHash;

  // The artifact as the host's submit command takes it (pageCount only for label sheets).
  Json toJson() const;
};

// lowercase hex SHA-256 of version ":" pngBase64 ":" pdfBase64.
std::string printArtifactHash(std::string_view version, std::string_view pngBase64,
                              std::string_view pdfBase64);

class ReceiptRenderer {
 public:
  explicit ReceiptRenderer(const ReceiptFonts& fonts) : text_(fonts) {}

  // Lays the rows out for the paper in the locale's direction and renders them.
  PrintArtifact render(const std::vector<ReceiptRow>& rows, const ReceiptPaper& paper,
                       std::string_view locale);

  PangoText& text() { return text_; }

 private:
  PangoText text_;
};

}  // namespace kestrova::app
