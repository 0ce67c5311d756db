#include "app/printing/pango_text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

// A Latin ascender and descender and an Arabic letter with its diacritic (beh with kasra).
constexpr std::string_view kReferenceSample = "Ag\u0628\u0650";

double fromPango(int units) {
  return static_cast<double>(units) / PANGO_SCALE;
}

}  // namespace

PangoText::PangoText(const ReceiptFonts& fonts) {
  context_ = pango_font_map_create_context(fonts.fontMap());
  if (!context_)
    throw PrintingError("printing.render_failed");
  // Unhinted outlines and metrics: widths scale exactly with the size, on every machine.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  layout_ = pango_layout_new(context_);
  if (!layout_)
    throw PrintingError("printing.render_failed");
  pango_layout_set_auto_dir(layout_, FALSE);
  pango_layout_set_single_paragraph_mode(layout_, TRUE);
}

PangoText::~PangoText() {
  if (layout_)
    g_object_unref(layout_);
  if (context_)
    g_object_unref(context_);
}

void PangoText::prepare(std::string_view text, TextFace face, TextDirection direction) {
  pango_context_set_base_dir(
      context_, direction == TextDirection::rtl ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  pango_layout_context_changed(layout_);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, std::string(ReceiptFonts::kFamily).c_str());
  pango_font_description_set_weight(description,
                                    face.semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(description, face.sizePx * PANGO_SCALE);
  pango_layout_set_font_description(layout_, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
}

PangoTextMetrics PangoText::metrics(std::string_view text, TextFace face, TextDirection direction) {
  prepare(text, face, direction);
  PangoRectangle ink;
  PangoRectangle logical;
  pango_layout_get_extents(layout_, &ink, &logical);
  const double baseline = fromPango(pango_layout_get_baseline(layout_));
  PangoTextMetrics metrics;
  metrics.advancePx = fromPango(logical.width);
  if (ink.width > 0 && ink.height > 0) {
    metrics.inkLeftPx = -fromPango(ink.x);
    metrics.inkRightPx = fromPango(ink.x + ink.width);
    metrics.inkAscentPx = baseline - fromPango(ink.y);
    metrics.inkDescentPx = fromPango(ink.y + ink.height) - baseline;
  }
  metrics.fontAscentPx = baseline - fromPango(logical.y);
  metrics.fontDescentPx = fromPango(logical.y + logical.height) - baseline;
  return metrics;
}

void PangoText::draw(cairo_t* cairo, std::string_view text, TextFace face, TextDirection direction,
                     double x, double baselineY) {
  prepare(text, face, direction);
  const double baseline = fromPango(pango_layout_get_baseline(layout_));
  cairo_move_to(cairo, x, baselineY - baseline);
  pango_cairo_show_layout(cairo, layout_);
}

PangoTextMetrics flooredMetrics(PangoText& text, std::string_view content, TextFace face,
                                TextDirection direction) {
  PangoTextMetrics metrics = text.metrics(content, face, direction);
  const PangoTextMetrics reference = text.metrics(kReferenceSample, face, direction);
  metrics.inkAscentPx = std::max(
      {metrics.inkAscentPx, reference.inkAscentPx, metrics.fontAscentPx, reference.fontAscentPx});
  metrics.inkDescentPx = std::max({metrics.inkDescentPx, reference.inkDescentPx,
                                   metrics.fontDescentPx, reference.fontDescentPx});
  return metrics;
}

TextFace ReceiptTextMeasurer::face(RowStyle style) const {
  const StyleDefinition& definition = styleDefinition(style);
  return TextFace{pixelsFromMm(definition.sizeMm, dpi_), definition.semibold};
}

TextExtent ReceiptTextMeasurer::measure(std::string_view text, RowStyle style,
                                        TextDirection direction) const {
  const int key = static_cast<int>(style) * 2 + (direction == TextDirection::rtl ? 1 : 0);
  auto cacheKey = std::make_pair(std::string(text), key);
  if (auto found = cache_.find(cacheKey); found != cache_.end())
    return found->second;
  const PangoTextMetrics metrics = flooredMetrics(text_, text, face(style), direction);
  const double width = std::max(metrics.advancePx, metrics.inkLeftPx + metrics.inkRightPx);
  const TextExtent extent{mmFromPixels(width, dpi_), mmFromPixels(metrics.inkAscentPx, dpi_),
                          mmFromPixels(metrics.inkDescentPx, dpi_)};
  cache_.emplace(std::move(cacheKey), extent);
  return extent;
}

}  // namespace kestrova::app
