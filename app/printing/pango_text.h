// Text measured and drawn with pango (HarfBuzz shaping and the Unicode bidirectional algorithm)
// in the receipt faces, in pixels.
//
// PangoText keeps one pango context and layout and reuses them: not thread-safe, one per renderer.
// ReceiptTextMeasurer gives the layout its widths in millimetres: the larger of the advance and
// the ink width, and an ascent and descent that are never smaller than those of a reference
// sample with a Latin ascender and descender and an Arabic letter with its diacritic, so that
// lines of different scripts keep one height.
#pragma once

#include <map>
#include <string_view>
#include <utility>

#include "app/printing/receipt_fonts.h"
#include "app/printing/receipt_layout.h"
#include "app/printing/text_direction.h"

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace kestrova::app {

struct TextFace {
  double sizePx = 0;
  bool semibold = false;
};

struct PangoTextMetrics {
  double advancePx = 0;
  double inkLeftPx = 0;   // how far the ink reaches left of the origin
  double inkRightPx = 0;  // how far the ink reaches right of the origin
  double inkAscentPx = 0;
  double inkDescentPx = 0;
  double fontAscentPx = 0;
  double fontDescentPx = 0;
};

class PangoText {
 public:
  explicit PangoText(const ReceiptFonts& fonts);
  ~PangoText();
  PangoText(const PangoText&) = delete;
  PangoText& operator=(const PangoText&) = delete;

  PangoTextMetrics metrics(std::string_view text, TextFace face, TextDirection direction);
  // Draws the text with its origin at x and its baseline at y.
  void draw(cairo_t* cairo, std::string_view text, TextFace face, TextDirection direction, double x,
            double baselineY);

 private:
  void prepare(std::string_view text, TextFace face, TextDirection direction);

  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
};

// The text's ink ascent and descent, floored by the reference sample's and the font's own.
PangoTextMetrics flooredMetrics(PangoText& text, std::string_view content, TextFace face,
                                TextDirection direction);

class ReceiptTextMeasurer : public TextMeasurer {
 public:
  ReceiptTextMeasurer(PangoText& text, int dpi) : text_(text), dpi_(dpi) {}

  TextExtent measure(std::string_view text, RowStyle style, TextDirection direction) const override;
  // The style's face at this measurer's resolution.
  TextFace face(RowStyle style) const;

 private:
  PangoText& text_;
  int dpi_;
  // Measuring the same text again (wrapping tries many prefixes) is common: keep the answers.
  mutable std::map<std::pair<std::string, int>, TextExtent> cache_;
};

}  // namespace kestrova::app
