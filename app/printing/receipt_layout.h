// Places receipt rows on a roll: wrapping, mixed reading directions, the amount column and the
// item table sized from measured text.
//
// The layout works in millimetres with y growing downwards and asks a TextMeasurer for every
// width, so the same code serves the real renderer (pango) and tests (a fixed width per
// character). It emits marks (text with its box and alignment, rules, images) and the height of
// the roll. Limits: the content width must be positive and the canvas 1..12000 px wide
// (printing.incompatible_media); the roll at most 12000 px high, 12,000,000 px in area and 2500
// text lines (printing.receipt_too_long); a word broken down to a grapheme wider than its box is
// printing.invalid_configuration. Failures are PrintingError; nothing is truncated. Pure and
// thread-safe when the measurer is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/printing/receipt_row.h"
#include "app/printing/text_direction.h"

namespace kestrova::app {

inline constexpr int kMaxCanvasSidePx = 12'000;
inline constexpr long long kMaxCanvasAreaPx = 12'000'000;
inline constexpr size_t kMaxReceiptTextLines = 2'500;

struct ReceiptPaper {
  double widthMm = 80;
  double printableWidthMm = 72;
  double leftMm = 4;
  double topMm = 3;
  double bottomMm = 5;
  int dpi = 203;
};

// px(mm) = mm × dpi / 25.4.
double pixelsFromMm(double mm, int dpi);
double mmFromPixels(double px, int dpi);
// round(px(widthMm)): the width of the canvas.
int canvasWidthPx(const ReceiptPaper& paper);

struct TextExtent {
  double widthMm = 0;
  double ascentMm = 0;
  double descentMm = 0;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual TextExtent measure(std::string_view text, RowStyle style,
                             TextDirection direction) const = 0;
};

enum class TextAlign { left, centre, right };

// One line of text: drawn inside [xMm, xMm + widthMm] with its alignment, on the baseline.
struct TextMark {
  std::string text;
  RowStyle style = RowStyle::body;
  TextDirection direction = TextDirection::ltr;
  TextAlign align = TextAlign::left;
  double xMm = 0;
  double widthMm = 0;
  double baselineMm = 0;
};

struct RuleMark {
  double xMm = 0;
  double yMm = 0;
  double widthMm = 0;
  double heightMm = 0.15;
};

struct ImageMark {
  std::string dataUri;
  double xMm = 0;
  double yMm = 0;
  double widthMm = 0;
  double heightMm = 0;
};

using LayoutMark = std::variant<TextMark, RuleMark, ImageMark>;

struct ReceiptLayout {
  std::vector<LayoutMark> marks;
  double heightMm = 0;
  size_t textLines = 0;
};

ReceiptLayout layoutReceipt(const std::vector<ReceiptRow>& rows, const ReceiptPaper& paper,
                            TextDirection documentDirection, const TextMeasurer& measurer);

// The lines of a text in a box of the given width: paragraphs at line breaks, words filled
// greedily, a word too long for a line broken between grapheme clusters.
std::vector<std::string> wrapText(std::string_view text, double widthMm, RowStyle style,
                                  TextDirection direction, const TextMeasurer& measurer);

// The text cut between its grapheme clusters (a letter with its marks stays whole).
std::vector<std::string> splitGraphemeClusters(std::string_view text);

// The amount with every run of non-space characters between a left-to-right isolate and its pop,
// so that a number keeps its order inside right-to-left text. A run's leading sign stays outside
// its isolate, after a right-to-left mark: it shows at the number's right, where a right-to-left
// line starts to read it, and never between the number and the currency's symbol.
std::string isolateAmount(std::string_view amount);

}  // namespace kestrova::app
