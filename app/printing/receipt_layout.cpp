#include "app/printing/receipt_layout.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

constexpr double kTableGapMm = 1.2;
constexpr double kCellPaddingMm = 1.2;
constexpr double kSeparatorWidthMm = 0.15;
constexpr double kRuleSpaceMm = 1.2;
constexpr double kLogoMaxMm = 9;

// Splits at white space (any Unicode white space but the no-break spaces, which join words).
std::vector<std::string> splitWords(std::string_view paragraph) {
  std::vector<std::string> words;
  std::string current;
  int32_t offset = 0;
  const int32_t length = static_cast<int32_t>(paragraph.size());
  while (offset < length) {
    const int32_t start = offset;
    UChar32 c = 0;
    U8_NEXT(paragraph.data(), offset, length, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c) && c != 0x00A0 && c != 0x2007 && c != 0x202F;
    if (space) {
      if (!current.empty())
        words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(
          paragraph.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
  }
  if (!current.empty())
    words.push_back(std::move(current));
  return words;
}

std::vector<std::string> graphemeClusters(std::string_view word) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  std::vector<std::string> clusters;
  if (U_FAILURE(status) || !breaks) {
    clusters.emplace_back(word);
    return clusters;
  }
  breaks->setText(text);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    std::string cluster;
    text.tempSubStringBetween(start, end).toUTF8String(cluster);
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

std::vector<std::string> splitParagraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (true) {
    const size_t newline = text.find('\n', start);
    std::string_view paragraph = text.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (!paragraph.empty() && paragraph.back() == '\r')
      paragraph.remove_suffix(1);
    paragraphs.emplace_back(paragraph);
    if (newline == std::string_view::npos)
      break;
    start = newline + 1;
  }
  return paragraphs;
}

class Layout {
 public:
  Layout(const ReceiptPaper& paper, TextDirection direction, const TextMeasurer& measurer)
      : paper_(paper), direction_(direction), measurer_(measurer) {
    left_ = paper.leftMm + 0.3;
    width_ = paper.printableWidthMm - 0.6;
    right_ = left_ + width_;
    widthPx_ = canvasWidthPx(paper);
    if (!(width_ > 0) || widthPx_ < 1 || widthPx_ > kMaxCanvasSidePx) {
      throw PrintingError("printing.incompatible_media");
    }
    bottomMargin_ = std::max(5.0, paper.bottomMm);
    y_ = paper.topMm;
  }

  ReceiptLayout run(const std::vector<ReceiptRow>& rows) {
    measureColumns(rows);
    for (const ReceiptRow& row : rows)
      placeRow(row);
    result_.heightMm = y_ + bottomMargin_;
    return std::move(result_);
  }

 private:
  struct ColumnBox {
    double x = 0;
    double width = 0;
  };

  // The amount column and the table's columns, sized once from every row.
  void measureColumns(const std::vector<ReceiptRow>& rows) {
    double widestAmount = 0;
    double widestNumber = 0;
    std::optional<double> quantityLabel;
    for (const ReceiptRow& row : rows) {
      if (row.style == RowStyle::rule)
        continue;
      if (row.amount) {
        widestAmount =
            std::max(widestAmount, measure(amountText(*row.amount), row.style, direction_).widthMm);
      }
      if (!row.columns)
        continue;
      if (row.style == RowStyle::tableHeader) {
        if (!quantityLabel) {
          quantityLabel = measure(row.columns->quantity, RowStyle::tableHeader,
                                  textDirection(row.columns->quantity, direction_))
                              .widthMm;
        }
        continue;
      }
      for (const std::string* cell : {&row.columns->unitPrice, &row.columns->total}) {
        widestNumber =
            std::max(widestNumber, measure(*cell, RowStyle::item, TextDirection::ltr).widthMm);
      }
    }
    amountWidth_ = std::min(widestAmount, 0.55 * width_);
    labelWidth_ = width_ - amountWidth_ - 2;
    const double table = width_ - 3 * kTableGapMm;
    const double number = std::clamp(widestNumber, 0.2 * table, 0.25 * table);
    const double quantity = std::clamp(quantityLabel.value_or(0), 0.12 * table, 0.16 * table);
    const double widths[4] = {table - 2 * number - quantity, quantity, number, number};
    double x = left_;
    for (int i = 0; i < 4; ++i) {
      columns_[i] = mirrored(ColumnBox{x, widths[i]});
      x += widths[i] + kTableGapMm;
    }
  }

  // A box given from the left in a left-to-right document, mirrored in a right-to-left one.
  ColumnBox mirrored(ColumnBox box) const {
    if (direction_ == TextDirection::ltr)
      return box;
    return ColumnBox{left_ + right_ - box.x - box.width, box.width};
  }

  std::string amountText(const std::string& amount) const {
    return direction_ == TextDirection::rtl ? isolateAmount(amount) : amount;
  }

  TextExtent measure(std::string_view text, RowStyle style, TextDirection direction) const {
    return measurer_.measure(text, style, direction);
  }

  TextAlign rowAlign(const ReceiptRow& row) const {
    if (row.centered)
      return TextAlign::centre;
    return readingStart();
  }

  TextAlign readingStart() const {
    return direction_ == TextDirection::rtl ? TextAlign::right : TextAlign::left;
  }
  TextAlign readingEnd() const {
    return direction_ == TextDirection::rtl ? TextAlign::left : TextAlign::right;
  }

  void guard() const { guardAt(y_); }

  // The roll as it would be if it ended at y.
  void guardAt(double y) const {
    const double heightPx = std::ceil((y + bottomMargin_) * paper_.dpi / 25.4);
    if (heightPx > kMaxCanvasSidePx ||
        static_cast<long long>(widthPx_) * static_cast<long long>(heightPx) > kMaxCanvasAreaPx ||
        result_.textLines > kMaxReceiptTextLines) {
      throw PrintingError("printing.receipt_too_long");
    }
  }

  // Places the wrapped text from `top`; returns the y under its last line.
  double placeText(std::string_view text, RowStyle style, double x, double width, TextAlign align,
                   TextDirection direction, double top) {
    const double size = styleDefinition(style).sizeMm;
    double y = top;
    for (std::string& line : wrapText(text, width, style, direction, measurer_)) {
      const TextExtent extent = measure(line, style, direction);
      const double lineHeight = std::max(1.35 * size, extent.ascentMm + extent.descentMm + 0.35);
      result_.marks.push_back(
          TextMark{std::move(line), style, direction, align, x, width, y + extent.ascentMm});
      y += lineHeight;
      ++result_.textLines;
      guardAt(std::max(y_, y));
    }
    return y;
  }

  void fullWidthRule(double y) {
    result_.marks.push_back(RuleMark{left_, y, width_, 0.15});
    lastMarkIsFullRule_ = true;
  }

  void placeRow(const ReceiptRow& row) {
    const size_t marksBefore = result_.marks.size();
    if (row.style == RowStyle::rule) {
      y_ += kRuleSpaceMm;
      fullWidthRule(y_);
      y_ += kRuleSpaceMm;
      guard();
      return;
    }
    const bool previousWasRule = lastMarkIsFullRule_;
    lastMarkIsFullRule_ = false;
    y_ += row.gapBeforeMm;
    const TextDirection direction = row.direction.value_or(textDirection(row.text, direction_));
    if (row.columns) {
      placeTableRow(row, previousWasRule, marksBefore);
    } else if (row.logoDataUri && !row.logoDataUri->empty()) {
      placeLogoRow(row, direction);
    } else if (row.amount) {
      placeAmountRow(row, direction);
    } else {
      y_ = placeText(row.text, row.style, left_, width_, rowAlign(row), direction, y_);
    }
    guard();
  }

  void placeTableRow(const ReceiptRow& row, bool previousWasRule, size_t marksBefore) {
    double top = y_;
    if (previousWasRule && marksBefore > 0) {
      top = std::get<RuleMark>(result_.marks[marksBefore - 1]).yMm;
    } else {
      fullWidthRule(y_);
      lastMarkIsFullRule_ = false;
    }
    const bool header = row.style == RowStyle::tableHeader;
    const RowStyle style = header ? RowStyle::tableHeader : RowStyle::item;
    const double cellsTop = top + kCellPaddingMm;
    const TextDirection nameDirection = textDirection(row.text, direction_);
    double bottom = placeText(row.text, style, columns_[0].x, columns_[0].width, readingStart(),
                              nameDirection, cellsTop);
    if (!isBlankText(row.columns->discount)) {
      bottom =
          placeText(row.columns->discount, RowStyle::detail, columns_[0].x, columns_[0].width,
                    readingStart(), textDirection(row.columns->discount, direction_), bottom + 0.5);
    }
    const std::string* cells[3] = {&row.columns->quantity, &row.columns->unitPrice,
                                   &row.columns->total};
    for (int i = 0; i < 3; ++i) {
      const TextDirection cellDirection =
          header ? textDirection(*cells[i], direction_) : TextDirection::ltr;
      bottom =
          std::max(bottom, placeText(*cells[i], style, columns_[i + 1].x, columns_[i + 1].width,
                                     TextAlign::centre, cellDirection, cellsTop));
    }
    bottom += kCellPaddingMm;
    for (int i = 0; i < 3; ++i) {
      // Between two columns, in the middle of the gap after the column in reading order.
      const double centre = direction_ == TextDirection::ltr
                                ? columns_[i].x + columns_[i].width + kTableGapMm / 2
                                : columns_[i].x - kTableGapMm / 2;
      result_.marks.push_back(
          RuleMark{centre - kSeparatorWidthMm / 2, top, kSeparatorWidthMm, bottom + 0.15 - top});
    }
    fullWidthRule(bottom);
    y_ = bottom + 0.2;
  }

  void placeLogoRow(const ReceiptRow& row, TextDirection direction) {
    const double logo = std::min(kLogoMaxMm, width_);
    const bool hasText = !isBlankText(row.text);
    const double gap = hasText ? 2 : 0;
    if (hasText && width_ - 2 * (logo + gap) < logo) {
      result_.marks.push_back(
          ImageMark{*row.logoDataUri, left_ + (width_ - logo) / 2, y_, logo, logo});
      y_ = placeText(row.text, row.style, left_, width_, TextAlign::centre, direction,
                     y_ + logo + 1);
      y_ += 1;
      return;
    }
    const double textWidth = hasText ? std::min(width_ - 2 * (logo + gap),
                                                measure(row.text, row.style, direction).widthMm)
                                     : 0;
    const double textX = left_ + (width_ - textWidth) / 2;
    double logoX = left_ + (width_ - logo) / 2;
    if (hasText) {
      logoX = direction_ == TextDirection::rtl ? textX + textWidth + gap : textX - gap - logo;
    }
    double textHeight = 0;
    size_t textMarksFrom = result_.marks.size();
    if (hasText) {
      textHeight =
          placeText(row.text, row.style, textX, textWidth, TextAlign::centre, direction, y_) - y_;
    }
    const double block = std::max(logo, textHeight);
    const double shift = (block - textHeight) / 2;
    for (size_t i = textMarksFrom; i < result_.marks.size(); ++i) {
      std::get<TextMark>(result_.marks[i]).baselineMm += shift;
    }
    result_.marks.push_back(
        ImageMark{*row.logoDataUri, logoX, y_ + (block - logo) / 2, logo, logo});
    y_ += block + 1;
  }

  void placeAmountRow(const ReceiptRow& row, TextDirection direction) {
    const std::string amount = amountText(*row.amount);
    const double amountWidth = measure(amount, row.style, direction_).widthMm;
    if (labelWidth_ >= 12 && amountWidth <= amountWidth_) {
      const bool rtl = direction_ == TextDirection::rtl;
      const double labelX = rtl ? right_ - labelWidth_ : left_;
      const double amountX = rtl ? left_ : right_ - amountWidth_;
      const double labelEnd =
          placeText(row.text, row.style, labelX, labelWidth_, readingStart(), direction, y_);
      const double amountEnd =
          placeText(amount, row.style, amountX, amountWidth_, readingEnd(), direction_, y_);
      y_ = std::max(labelEnd, amountEnd);
      return;
    }
    y_ = placeText(row.text, row.style, left_, width_, rowAlign(row), direction, y_);
    y_ = placeText(amount, row.style, left_, width_, readingEnd(), direction_, y_);
  }

  const ReceiptPaper& paper_;
  TextDirection direction_;
  const TextMeasurer& measurer_;
  double left_ = 0;
  double width_ = 0;
  double right_ = 0;
  int widthPx_ = 0;
  double bottomMargin_ = 5;
  double y_ = 0;
  double amountWidth_ = 0;
  double labelWidth_ = 0;
  ColumnBox columns_[4];
  bool lastMarkIsFullRule_ = false;
  ReceiptLayout result_;
};

}  // namespace

std::vector<std::string> splitGraphemeClusters(std::string_view text) {
  return graphemeClusters(text);
}

double pixelsFromMm(double mm, int dpi) {
  return mm * dpi / 25.4;
}
double mmFromPixels(double px, int dpi) {
  return px * 25.4 / dpi;
}
int canvasWidthPx(const ReceiptPaper& paper) {
  const double px = std::round(pixelsFromMm(paper.widthMm, paper.dpi));
  if (!std::isfinite(px) || px < 0 || px > 1e9)
    return 0;
  return static_cast<int>(px);
}

std::vector<std::string> wrapText(std::string_view text, double widthMm, RowStyle style,
                                  TextDirection direction, const TextMeasurer& measurer) {
  if (!(widthMm > 0))
    throw PrintingError("printing.invalid_configuration");
  const auto fits = [&](std::string_view candidate) {
    return measurer.measure(candidate, style, direction).widthMm <= widthMm;
  };
  std::vector<std::string> lines;
  for (const std::string& paragraph : splitParagraphs(text)) {
    std::string line;
    for (const std::string& word : splitWords(paragraph)) {
      const std::string joined = line.empty() ? word : line + " " + word;
      if (fits(joined)) {
        line = joined;
        continue;
      }
      if (!line.empty()) {
        lines.push_back(std::move(line));
        line.clear();
        if (fits(word)) {
          line = word;
          continue;
        }
      }
      for (const std::string& cluster : graphemeClusters(word)) {
        if (fits(line + cluster)) {
          line += cluster;
          continue;
        }
        if (line.empty() || !fits(cluster))
          throw PrintingError("printing.invalid_configuration");
        lines.push_back(std::move(line));
        line = cluster;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string isolateAmount(std::string_view amount) {
  static constexpr std::string_view kIsolate = "\u2066";
  static constexpr std::string_view kPop = "\u2069";
  static constexpr std::string_view kRightToLeft = "\u200f";
  std::string result;
  bool inRun = false;
  for (size_t at = 0; at < amount.size(); ++at) {
    const char c = amount[at];
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space && !inRun) {
      // A sign stays outside the number's isolate, at the right-to-left side where the amount
      // starts to read: "0.75-" seen, "-0.75" read, never a sign between number and symbol.
      if ((c == '-' || c == '+') && at + 1 < amount.size() && amount[at + 1] != ' ') {
        result += kRightToLeft;
        result += c;
        continue;
      }
      result += kIsolate;
    }
    if (space && inRun)
      result += kPop;
    inRun = !space;
    result += c;
  }
  if (inRun)
    result += kPop;
  return result;
}

ReceiptLayout layoutReceipt(const std::vector<ReceiptRow>& rows, const ReceiptPaper& paper,
                            TextDirection documentDirection, const TextMeasurer& measurer) {
  return Layout(paper, documentDirection, measurer).run(rows);
}

}  // namespace kestrova::app
