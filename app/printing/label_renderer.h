// Product labels rendered to the artifact the host prints: every label on its own canvas (the name,
// a Code 128 barcode, the code and the price), `columns` labels to a row, the rows stacked into one
// PNG and, for spooler printers, one PDF page per row.
//
// readLabelPrintSetup() checks the printer configuration as the host does: without a label stock it
// throws PrintingError("barcodes.setupRequired"), any other invalid member
// "printing.invalid_configuration". LabelRenderer::render() takes 1 to 12 rows of labels
// (barcodes.invalidSelection otherwise) and throws the barcodes.* key of the first label that does
// not fit (invalidBarcode, barcodeTooWide, priceTooWide, nameTooTall, printTooTall, printTooShort),
// printing.receipt_too_long for a stack above 12000 px and barcodes.pdfTooLarge for an oversized
// PDF; nothing is produced when it throws. One renderer per thread; the fonts are shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printing/pango_text.h"
#include "app/printing/receipt_fonts.h"
#include "app/printing/receipt_layout.h"
#include "app/printing/receipt_renderer.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr std::string_view kLabelRendererVersion = "product-labels-2";
inline constexpr size_t kMaxLabelRowsPerJob = 12;

enum class LabelTracking { gap, blackMark, continuous };

struct LabelStock {
  LabelTracking tracking = LabelTracking::gap;
  int columns = 1;
  double widthMm = 50;
  double heightMm = 30;
  double columnGapMm = 0;
  double rowGapMm = 2;
  double offsetXmm = 0;
  double offsetYmm = 0;
  double paddingMm = 1.5;
  std::optional<double> printHeightMm;
  bool showName = true;
  bool showCode = true;
};

struct LabelPrintSetup {
  std::string adapter = "os-queue";  // "os-queue" or "network-tcp" (which gets no PDF)
  ReceiptPaper paper;
  LabelStock stock;

  // The height of one printed row: the label, plus the row gap on continuous paper.
  double pageHeightMm() const;
};

// The label parts of a printer configuration (its adapter, `paper` and `labelStock`), checked.
LabelPrintSetup readLabelPrintSetup(const Json& configuration);

struct ProductLabel {
  std::string barcode;
  std::string name;
  std::optional<std::string> price;  // the formatted price, or none for no price line
};

// The `labels` of a print document: objects with a `barcode` and a `name` string and a `price`
// string or null; anything else is PrintingError("printing.invalid_document").
std::vector<ProductLabel> readProductLabels(const Json& labels);

class LabelRenderer {
 public:
  explicit LabelRenderer(const ReceiptFonts& fonts) : text_(fonts) {}

  PrintArtifact render(const std::vector<ProductLabel>& labels, const LabelPrintSetup& setup);

  // One label on its own canvas as a PNG, for a preview beside the label list.
  std::string previewPng(const ProductLabel& label, const LabelPrintSetup& setup);

 private:
  PangoText text_;
};

}  // namespace kestrova::app
