#include "app/printing/label_renderer.h"

#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/printing/cairo_image.h"
#include "app/printing/code128.h"
#include "app/printing/printing_error.h"
#include "app/printing/raster_pdf.h"
#include "app/printing/text_direction.h"
#include "base/base64.h"
#include "base/json_members.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

constexpr double kNameSizeMm = 2.8;
constexpr double kCodeSizeMm = 2.5;
constexpr double kPriceSizeMm = 3;
constexpr double kLineGapMm = 0.7;
constexpr double kMinimumBarHeightMm = 8;
constexpr double kDefaultBarHeightMm = 14;

// ---- The configuration --------------------------------------------------------------------------

void requireSetup(bool condition) {
  if (!condition)
    throw PrintingError("printing.invalid_configuration");
}

double setupNumber(const Json& object, std::string_view name) {
  const Json& value = memberOrNull(object, name);
  requireSetup(value.is_number());
  const double number = value.get<double>();
  requireSetup(std::isfinite(number));
  return number;
}

bool setupFlag(const Json& object, std::string_view name) {
  const Json& value = memberOrNull(object, name);
  requireSetup(value.is_boolean());
  return value.get<bool>();
}

bool between(double value, double low, double high) {
  return value >= low && value <= high;
}

ReceiptPaper readLabelPaper(const Json& paper) {
  requireSetup(paper.is_object());
  ReceiptPaper result;
  result.widthMm = setupNumber(paper, "widthMm");
  const Json& dpi = memberOrNull(paper, "dpi");
  requireSetup(dpi.is_number_integer() && (dpi.get<int64_t>() == 203 || dpi.get<int64_t>() == 300));
  result.dpi = static_cast<int>(dpi.get<int64_t>());
  result.printableWidthMm = setupNumber(paper, "printableWidthMm");
  result.leftMm = setupNumber(paper, "leftMm");
  result.topMm = setupNumber(paper, "topMm");
  result.bottomMm = setupNumber(paper, "bottomMm");
  requireSetup(result.widthMm > 0 && result.printableWidthMm >= 15 && result.leftMm >= 0 &&
               result.leftMm + result.printableWidthMm <= result.widthMm &&
               between(result.topMm, 0, 20) && between(result.bottomMm, 0, 20));
  return result;
}

LabelStock readStock(const Json& stock, const ReceiptPaper& paper) {
  requireSetup(stock.is_object());
  const Json& version = memberOrNull(stock, "schemaVersion");
  requireSetup(version.is_number_integer() && version.get<int64_t>() == 1);
  LabelStock result;
  const Json& tracking = memberOrNull(stock, "tracking");
  if (tracking == "gap") {
    result.tracking = LabelTracking::gap;
  } else if (tracking == "black-mark") {
    result.tracking = LabelTracking::blackMark;
  } else {
    requireSetup(tracking == "continuous");
    result.tracking = LabelTracking::continuous;
  }
  const Json& columns = memberOrNull(stock, "columns");
  requireSetup(columns.is_number_integer() && columns.get<int64_t>() >= 1 &&
               columns.get<int64_t>() <= 4);
  result.columns = static_cast<int>(columns.get<int64_t>());
  result.widthMm = setupNumber(stock, "widthMm");
  result.heightMm = setupNumber(stock, "heightMm");
  result.columnGapMm = setupNumber(stock, "columnGapMm");
  result.rowGapMm = setupNumber(stock, "rowGapMm");
  result.offsetXmm = setupNumber(stock, "offsetXmm");
  result.offsetYmm = setupNumber(stock, "offsetYmm");
  result.paddingMm = setupNumber(stock, "paddingMm");
  requireSetup(result.widthMm > 0 && result.heightMm > 0);
  requireSetup(between(result.columnGapMm, 0, 20) && between(result.rowGapMm, 0, 20));
  requireSetup(paper.leftMm + result.columns * result.widthMm +
                   (result.columns - 1) * result.columnGapMm <=
               paper.widthMm + 0.001);
  requireSetup(std::fabs(result.offsetXmm) <= 10 && std::fabs(result.offsetYmm) <= 10);
  requireSetup(between(result.paddingMm, 1, 10) &&
               2 * result.paddingMm < std::min(result.widthMm, result.heightMm));
  if (presentMember(stock, "printHeightMm")) {
    result.printHeightMm = setupNumber(stock, "printHeightMm");
    requireSetup(*result.printHeightMm >= 8);
  }
  result.showName = setupFlag(stock, "showName");
  result.showCode = setupFlag(stock, "showCode");
  if (const Json* priceList = presentMember(stock, "priceListId"))
    requireSetup(priceList->is_number_integer() && priceList->get<int64_t>() > 0);
  return result;
}

// ---- One label ----------------------------------------------------------------------------------

// Math.round: halves go up, also for negative offsets.
int roundHalfUp(double value) {
  return static_cast<int>(std::floor(value + 0.5));
}

struct LabelLine {
  std::string text;
  TextFace face;
  TextDirection direction = TextDirection::ltr;
  PangoTextMetrics metrics;
  int heightPx = 0;
};

// Where everything of one label goes on its canvas, all checks done.
struct LabelPlan {
  int widthPx = 0;
  int heightPx = 0;
  int centreX = 0;
  Code128 code;
  int modulePx = 2;
  int gapPx = 0;
  std::vector<LabelLine> nameLines;
  std::vector<LabelLine> lowerLines;  // the code line and the price line, when shown
  double textHeightPx = 0;
  double barHeightPx = 0;
  double startY = 0;
};

// Runs of ASCII white space (line breaks included) as one space, and none at the ends.
std::string singleLineName(std::string_view name) {
  std::string result;
  bool space = false;
  for (char c : trimAscii(name)) {
    if (isAsciiSpace(c)) {
      space = true;
      continue;
    }
    if (space)
      result.push_back(' ');
    space = false;
    result.push_back(c);
  }
  return result;
}

class LabelPlanner {
 public:
  LabelPlanner(PangoText& text, const LabelPrintSetup& setup) : text_(text), setup_(setup) {}

  LabelPlan plan(const ProductLabel& label) {
    const LabelStock& stock = setup_.stock;
    LabelPlan plan;
    plan.widthPx = roundHalfUp(px(stock.widthMm));
    plan.heightPx = roundHalfUp(px(stock.heightMm));
    const int offsetX = roundHalfUp(px(stock.offsetXmm));
    const int innerWidth =
        plan.widthPx - 2 * roundHalfUp(px(stock.paddingMm)) - 2 * std::abs(offsetX);
    plan.centreX = roundHalfUp(plan.widthPx / 2.0) + offsetX;
    plan.gapPx = roundHalfUp(px(kLineGapMm));
    const double available =
        plan.heightPx - 2 * px(stock.paddingMm) - 2 * std::fabs(px(stock.offsetYmm));

    plan.code = encodeCode128(label.barcode);
    plan.modulePx = code128ModulePx(setup_.paper.dpi);
    if (plan.code.totalModules * plan.modulePx > innerWidth)
      throw PrintingError("barcodes.barcodeTooWide");

    if (stock.showName)
      plan.nameLines = wrapName(singleLineName(label.name), innerWidth, available, plan.gapPx);
    if (stock.showCode) {
      plan.lowerLines.push_back(line(label.barcode, {px(kCodeSizeMm), false}, TextDirection::ltr));
      if (width(plan.lowerLines.back()) > innerWidth)
        throw PrintingError("barcodes.barcodeTooWide");
    }
    if (label.price && !trimAscii(*label.price).empty()) {
      const std::string price(trimAscii(*label.price));
      plan.lowerLines.push_back(
          line(price, {px(kPriceSizeMm), true}, textDirection(price, TextDirection::ltr)));
      if (width(plan.lowerLines.back()) > innerWidth)
        throw PrintingError("barcodes.priceTooWide");
    }

    // The lines and the barcode, one gap between each two of them.
    size_t parts = 1;
    for (const auto* lines : {&plan.nameLines, &plan.lowerLines}) {
      for (const LabelLine& each : *lines) {
        plan.textHeightPx += each.heightPx;
        ++parts;
      }
    }
    plan.textHeightPx += static_cast<double>(plan.gapPx) * static_cast<double>(parts - 1);
    const double minimumBar = px(kMinimumBarHeightMm);
    if (plan.textHeightPx + minimumBar > available)
      throw PrintingError("barcodes.nameTooTall");
    if (stock.printHeightMm) {
      const double printHeight = px(*stock.printHeightMm);
      if (printHeight > available + 1)
        throw PrintingError("barcodes.printTooTall");
      if (printHeight < plan.textHeightPx + minimumBar)
        throw PrintingError("barcodes.printTooShort");
      plan.barHeightPx = std::min(printHeight, available) - plan.textHeightPx;
    } else {
      plan.barHeightPx = std::min(px(kDefaultBarHeightMm), available - plan.textHeightPx);
    }
    plan.startY = roundHalfUp((plan.heightPx - plan.textHeightPx - plan.barHeightPx) / 2) +
                  roundHalfUp(px(stock.offsetYmm));
    return plan;
  }

 private:
  double px(double mm) const { return pixelsFromMm(mm, setup_.paper.dpi); }

  static double width(const LabelLine& line) {
    return std::max(line.metrics.advancePx, line.metrics.inkLeftPx + line.metrics.inkRightPx);
  }

  LabelLine line(std::string text, TextFace face, TextDirection direction) {
    LabelLine result{std::move(text), face, direction, {}, 0};
    result.metrics = flooredMetrics(text_, result.text, face, direction);
    result.heightPx =
        static_cast<int>(std::ceil(result.metrics.inkAscentPx + result.metrics.inkDescentPx));
    return result;
  }

  // The name filled grapheme by grapheme into lines of the inner width, broken after the last
  // space that fits or, inside a word longer than a line, between graphemes. Gives up as soon as
  // the lines alone leave no room for the barcode, so a very long name costs no more than a label.
  std::vector<LabelLine> wrapName(const std::string& name, int innerWidth, double available,
                                  int gapPx) {
    std::vector<LabelLine> lines;
    if (name.empty())
      return lines;
    const TextFace face{px(kNameSizeMm), true};
    const TextDirection direction =
        containsArabicLetter(name) ? TextDirection::rtl : TextDirection::ltr;
    double usedHeight = 0;
    std::string current;
    auto finish = [&] {
      const std::string_view text = trimAscii(current);
      if (!text.empty()) {
        lines.push_back(line(std::string(text), face, direction));
        usedHeight += lines.back().heightPx + gapPx;
        if (usedHeight + px(kMinimumBarHeightMm) > available)
          throw PrintingError("barcodes.nameTooTall");
      }
      current.clear();
    };
    for (const std::string& cluster : splitGraphemeClusters(name)) {
      if (current.empty() && cluster == " ")
        continue;  // a line never starts with the space it was broken at
      const std::string candidate = current + cluster;
      if (width(line(candidate, face, direction)) <= innerWidth) {
        current = candidate;
        continue;
      }
      if (current.empty())
        throw PrintingError("barcodes.nameTooTall");  // one grapheme wider than the label
      // Break after the last space of the line when there is one, so that words (and the joined
      // letters of Arabic words) stay whole; a word longer than the line breaks where it is full.
      const size_t space = current.rfind(' ');
      std::string carried;
      if (space != std::string::npos && cluster != " ") {
        carried = current.substr(space + 1);
        current.resize(space);
      }
      finish();
      if (cluster == " ")
        continue;
      current = carried + cluster;
      if (width(line(current, face, direction)) > innerWidth) {
        if (carried.empty())
          throw PrintingError("barcodes.nameTooTall");
        // The carried word and this grapheme no longer fit together: the word gets its own line.
        current = carried;
        finish();
        current = cluster;
        if (width(line(current, face, direction)) > innerWidth)
          throw PrintingError("barcodes.nameTooTall");
      }
    }
    finish();
    return lines;
  }

  PangoText& text_;
  const LabelPrintSetup& setup_;
};

void drawCentred(cairo_t* cairo, PangoText& text, const LabelLine& line, int centreX, double top) {
  const double x = centreX + (line.metrics.inkLeftPx - line.metrics.inkRightPx) / 2;
  text.draw(cairo, line.text, line.face, line.direction, x, top + line.metrics.inkAscentPx);
}

// The bars as whole pixels: each module modulePx wide, no smoothing, stretched to the bar height.
void drawBars(cairo_t* cairo, const LabelPlan& plan, double top) {
  const int barcodeWidth = plan.code.totalModules * plan.modulePx;
  int x = plan.centreX - barcodeWidth / 2 + kCode128QuietZoneModules * plan.modulePx;
  const int y0 = roundHalfUp(top);
  const int y1 = roundHalfUp(top + plan.barHeightPx);
  cairo_save(cairo);
  cairo_set_antialias(cairo, CAIRO_ANTIALIAS_NONE);
  for (size_t i = 0; i < plan.code.widths.size(); ++i) {
    const int widthPx = plan.code.widths[i] * plan.modulePx;
    if (i % 2 == 0)
      cairo_rectangle(cairo, x, y0, widthPx, y1 - y0);
    x += widthPx;
  }
  cairo_fill(cairo);
  cairo_restore(cairo);
}

std::unique_ptr<CairoImage> drawLabel(PangoText& text, const LabelPlan& plan) {
  auto canvas = std::make_unique<CairoImage>(plan.widthPx, plan.heightPx);
  cairo_t* cairo = canvas->cairo();
  double y = plan.startY;
  for (const LabelLine& line : plan.nameLines) {
    drawCentred(cairo, text, line, plan.centreX, y);
    y += line.heightPx + plan.gapPx;
  }
  drawBars(cairo, plan, y);
  y += plan.barHeightPx;
  for (const LabelLine& line : plan.lowerLines) {
    y += plan.gapPx;
    drawCentred(cairo, text, line, plan.centreX, y);
    y += line.heightPx;
  }
  return canvas;
}

// ---- Rows and the sheet -------------------------------------------------------------------------

std::string deflate(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    throw PrintingError("printing.render_failed");
  }
  compressed.resize(size);
  return compressed;
}

// A row's labels as one text, so that identical rows are drawn and stored once.
std::string rowKey(const std::vector<ProductLabel>& labels, size_t first, size_t count) {
  Json key = Json::array();
  for (size_t i = first; i < first + count; ++i) {
    const ProductLabel& label = labels[i];
    key.push_back({label.barcode, label.name, label.price ? Json(*label.price) : Json()});
  }
  return key.dump();
}

}  // namespace

double LabelPrintSetup::pageHeightMm() const {
  return stock.heightMm + (stock.tracking == LabelTracking::continuous ? stock.rowGapMm : 0);
}

LabelPrintSetup readLabelPrintSetup(const Json& configuration) {
  requireSetup(configuration.is_object());
  if (!presentMember(configuration, "labelStock"))
    throw PrintingError("barcodes.setupRequired");
  LabelPrintSetup setup;
  const Json& adapter = memberOrNull(configuration, "adapter");
  requireSetup(adapter == "os-queue" || adapter == "network-tcp");
  setup.adapter = adapter.get<std::string>();
  setup.paper = readLabelPaper(memberOrNull(configuration, "paper"));
  setup.stock = readStock(configuration.at("labelStock"), setup.paper);
  return setup;
}

std::vector<ProductLabel> readProductLabels(const Json& labels) {
  if (!labels.is_array())
    throw PrintingError("printing.invalid_document");
  std::vector<ProductLabel> result;
  result.reserve(labels.size());
  for (const Json& label : labels) {
    const Json& barcode = memberOrNull(label, "barcode");
    const Json& name = memberOrNull(label, "name");
    const Json& price = memberOrNull(label, "price");
    if (!barcode.is_string() || !name.is_string() || !(price.is_string() || price.is_null()))
      throw PrintingError("printing.invalid_document");
    result.push_back(
        {barcode.get<std::string>(), name.get<std::string>(),
         price.is_null() ? std::nullopt : std::optional<std::string>(price.get<std::string>())});
  }
  return result;
}

std::string LabelRenderer::previewPng(const ProductLabel& label, const LabelPrintSetup& setup) {
  LabelPlanner planner(text_, setup);
  return drawLabel(text_, planner.plan(label))->png();
}

PrintArtifact LabelRenderer::render(const std::vector<ProductLabel>& labels,
                                    const LabelPrintSetup& setup) {
  const auto columns = static_cast<size_t>(std::max(1, setup.stock.columns));
  const size_t rows = (labels.size() + columns - 1) / columns;
  if (rows < 1 || rows > kMaxLabelRowsPerJob)
    throw PrintingError("barcodes.invalidSelection");
  const int dpi = setup.paper.dpi;
  const int rowWidth = canvasWidthPx(setup.paper);
  const int rowHeight = roundHalfUp(pixelsFromMm(setup.pageHeightMm(), dpi));
  if (rowWidth < 1 || rowWidth > kMaxCanvasSidePx || rowHeight < 1)
    throw PrintingError("printing.incompatible_media");
  const long long sheetHeight = static_cast<long long>(rowHeight) * static_cast<long long>(rows);
  if (sheetHeight > kMaxCanvasSidePx || sheetHeight * rowWidth > kMaxCanvasAreaPx)
    throw PrintingError("printing.receipt_too_long");

  // Every distinct row drawn once; pages[r] is the row image that row r shows.
  LabelPlanner planner(text_, setup);
  std::vector<std::unique_ptr<CairoImage>> rowImages;
  std::vector<size_t> pages;
  std::map<std::string, size_t> rowsSeen;
  for (size_t row = 0; row < rows; ++row) {
    const size_t first = row * columns;
    const size_t count = std::min(columns, labels.size() - first);
    const std::string key = rowKey(labels, first, count);
    if (auto seen = rowsSeen.find(key); seen != rowsSeen.end()) {
      pages.push_back(seen->second);
      continue;
    }
    auto image = std::make_unique<CairoImage>(rowWidth, rowHeight);
    for (size_t i = 0; i < count; ++i) {
      const std::unique_ptr<CairoImage> label = drawLabel(text_, planner.plan(labels[first + i]));
      const double x = roundHalfUp(
          pixelsFromMm(setup.paper.leftMm +
                           static_cast<double>(i) * (setup.stock.widthMm + setup.stock.columnGapMm),
                       dpi));
      cairo_set_source_surface(image->cairo(), label->surface(), x, 0);
      cairo_paint(image->cairo());
    }
    rowsSeen.emplace(key, rowImages.size());
    pages.push_back(rowImages.size());
    rowImages.push_back(std::move(image));
  }

  CairoImage sheet(rowWidth, static_cast<int>(sheetHeight));
  for (size_t row = 0; row < rows; ++row) {
    cairo_set_source_surface(sheet.cairo(), rowImages[pages[row]]->surface(), 0,
                             static_cast<double>(row) * rowHeight);
    cairo_paint(sheet.cairo());
  }

  PrintArtifact artifact;
  artifact.widthPx = rowWidth;
  artifact.heightPx = static_cast<int>(sheetHeight);
  artifact.widthMm = setup.paper.widthMm;
  artifact.heightMm = setup.pageHeightMm();
  artifact.pageCount = static_cast<int>(rows);
  artifact.rendererVersion = std::string(kLabelRendererVersion);
  artifact.png = sheet.png();
  if (setup.adapter != "network-tcp") {
    std::vector<PdfRowImage> pdfImages;
    size_t compressedBytes = 0;
    for (const auto& image : rowImages) {
      pdfImages.push_back({deflate(image->rgb()), image->widthPx(), image->heightPx()});
      compressedBytes += pdfImages.back().deflatedRgb.size();
      if (compressedBytes > kMaxLabelPdfImageBytes)
        throw PrintingError("barcodes.pdfTooLarge");
    }
    artifact.pdf = labelPdf(pdfImages, pages, artifact.widthMm, artifact.heightMm);
  }
  artifact.pngBase64 = base64Encode(artifact.png);
  artifact.pdfBase64 = base64Encode(artifact.pdf);
  artifact.outputHash =
      printArtifactHash(artifact.rendererVersion, artifact.pngBase64, artifact.pdfBase64);
  return artifact;
}

}  // namespace kestrova::app
