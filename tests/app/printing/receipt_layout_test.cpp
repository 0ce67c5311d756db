#include "app/printing/receipt_layout.h"

#include <gtest/gtest.h>

#include "app/printing/printing_error.h"
#include "printing_test_support.h"

namespace kestrova::app {
namespace {

using testing::errorKey;
using testing::FixedMeasurer;

ReceiptRow row(std::string text, RowStyle style = RowStyle::body) {
  ReceiptRow r;
  r.text = std::move(text);
  r.style = style;
  return r;
}

ReceiptRow tableRow(std::string name, RowStyle style, RowColumns columns) {
  ReceiptRow r = row(std::move(name), style);
  r.columns = std::move(columns);
  return r;
}

const TextMark& markWithText(const ReceiptLayout& layout, std::string_view text) {
  for (const LayoutMark& mark : layout.marks) {
    if (const auto* t = std::get_if<TextMark>(&mark); t && t->text == text)
      return *t;
  }
  throw std::runtime_error("no mark " + std::string(text));
}

ReceiptPaper roll58() {
  return ReceiptPaper{58, 48, 5, 3, 5, 203};
}

TEST(ReceiptWrapping, FillsWordsGreedilyAndBreaksLongWordsBetweenClusters) {
  const FixedMeasurer measurer;  // body style: 3.2/3 mm per character
  const double tenCharacters = 10 * 3.2 / 3 + 1e-9;
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one two three four", {"one two", "three four"}},
      {"abcdefghijklmnop", {"abcdefghij", "klmnop"}},
      {"ab cdefghijklmnopq", {"ab", "cdefghijkl", "mnopq"}},
      {"first\r\nsecond\n\nthird", {"first", "second", "", "third"}},
      {"", {""}},
      {"   spaced    out   ", {"spaced out"}},
      // A base letter with its combining mark is one cluster: never split between them.
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
       {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", "e\u0301"}},
      {"قهوة عربية مختصة جدا", {"قهوة عربية", "مختصة جدا"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapText(c.text, tenCharacters, RowStyle::body, TextDirection::ltr, measurer),
              c.lines)
        << c.text;
  }
  EXPECT_EQ(errorKey([&] { wrapText("x", 0, RowStyle::body, TextDirection::ltr, measurer); }),
            "printing.invalid_configuration");
  EXPECT_EQ(errorKey([&] { wrapText("abc", 1, RowStyle::body, TextDirection::ltr, measurer); }),
            "printing.invalid_configuration");
}

TEST(ReceiptLayoutTable, A58mmRollGivesItsContentAndTableWidths) {
  const FixedMeasurer measurer(0.5);
  const std::vector<ReceiptRow> rows = {
      tableRow("Item", RowStyle::tableHeader, {"Qty", "Price", "Total", ""}),
      tableRow("Coffee", RowStyle::item, {"2", "3.50", "7", ""}),
  };
  const ReceiptLayout layout = layoutReceipt(rows, roll58(), TextDirection::ltr, measurer);
  // Content box: 5 + 0.3 = 5.3 mm from the left, 48 - 0.6 = 47.4 mm wide.
  const RuleMark& top = std::get<RuleMark>(layout.marks.front());
  EXPECT_DOUBLE_EQ(top.xMm, 5.3);
  EXPECT_DOUBLE_EQ(top.widthMm, 47.4);
  // Table 47.4 - 3.6 = 43.8 mm: price and total at least 0.2 of it, quantity at least 0.12.
  const TextMark& name = markWithText(layout, "Coffee");
  const TextMark& quantity = markWithText(layout, "2");
  const TextMark& price = markWithText(layout, "3.50");
  const TextMark& total = markWithText(layout, "7");
  EXPECT_DOUBLE_EQ(price.widthMm, 0.2 * 43.8);
  EXPECT_DOUBLE_EQ(quantity.widthMm, 0.12 * 43.8);
  EXPECT_NEAR(name.widthMm + quantity.widthMm + price.widthMm + total.widthMm, 43.8, 1e-9);
  EXPECT_DOUBLE_EQ(name.xMm, 5.3);
  EXPECT_NEAR(total.xMm + total.widthMm, 5.3 + 47.4, 1e-9);
  EXPECT_LT(name.xMm, quantity.xMm);
  EXPECT_LT(quantity.xMm, price.xMm);
  EXPECT_LT(price.xMm, total.xMm);
  EXPECT_EQ(name.align, TextAlign::left);
  EXPECT_EQ(price.align, TextAlign::centre);
}

TEST(ReceiptLayoutTable, WideNumbersWidenTheirColumnsUpToAQuarter) {
  const FixedMeasurer measurer(1);
  const std::vector<ReceiptRow> rows = {
      tableRow("Item", RowStyle::tableHeader, {"Quantity", "Price", "Total", ""}),
      tableRow("Gold", RowStyle::item, {"1", "1,234,567,890.50", "1,234,567,890.50", ""}),
  };
  const ReceiptLayout layout = layoutReceipt(rows, roll58(), TextDirection::ltr, measurer);
  // "Quantity" is 8 mm: its column stops at 0.16 of the table, so the label wraps.
  const TextMark& quantityHeader = markWithText(layout, "Quantit");
  EXPECT_DOUBLE_EQ(quantityHeader.widthMm, 0.16 * 43.8);
  EXPECT_EQ(markWithText(layout, "y").xMm, quantityHeader.xMm);
  // The price column is at most a quarter of the table, so the number wraps between clusters.
  const TextMark& name = markWithText(layout, "Gold");
  EXPECT_DOUBLE_EQ(name.widthMm, 43.8 - 2 * 0.25 * 43.8 - 0.16 * 43.8);
}

TEST(ReceiptLayoutTable, RightToLeftPutsTheNameOnTheRightAndKeepsNumbersLeftToRight) {
  const FixedMeasurer measurer(0.5);
  ReceiptRow amount = row("المجموع");
  amount.amount = "7.50 $";
  const std::vector<ReceiptRow> rows = {
      tableRow("الصنف", RowStyle::tableHeader, {"الكمية", "السعر", "الإجمالي", ""}),
      tableRow("قهوة", RowStyle::item, {"2", "3.75", "7.50", "الخصم 1"}),
      amount,
  };
  const ReceiptLayout layout = layoutReceipt(rows, roll58(), TextDirection::rtl, measurer);
  const TextMark& name = markWithText(layout, "قهوة");
  const TextMark& total = markWithText(layout, "7.50");
  EXPECT_NEAR(name.xMm + name.widthMm, 5.3 + 47.4, 1e-9);
  EXPECT_NEAR(total.xMm, 5.3, 1e-9);
  EXPECT_EQ(name.direction, TextDirection::rtl);
  EXPECT_EQ(name.align, TextAlign::right);
  EXPECT_EQ(total.direction, TextDirection::ltr);
  // The discount sits under the name, in the detail style, in the name's column.
  const TextMark& discount = markWithText(layout, "الخصم 1");
  EXPECT_EQ(discount.style, RowStyle::detail);
  EXPECT_DOUBLE_EQ(discount.xMm, name.xMm);
  EXPECT_GT(discount.baselineMm, name.baselineMm);
  // The amount's runs are isolated left to right and placed at the left, beside the label.
  const TextMark& isolated = markWithText(layout, "\u20667.50\u2069 \u2066$\u2069");
  const TextMark& label = markWithText(layout, "المجموع");
  EXPECT_DOUBLE_EQ(isolated.xMm, 5.3);
  EXPECT_EQ(isolated.align, TextAlign::left);
  EXPECT_DOUBLE_EQ(isolated.baselineMm, label.baselineMm);
  EXPECT_NEAR(label.xMm + label.widthMm, 5.3 + 47.4, 1e-9);
}

TEST(ReceiptLayoutAmounts, AnAmountInRightToLeftTextKeepsItsNumberAndSignInReadingOrder) {
  // Each run is isolated left to right; a leading sign stays outside, after a right-to-left mark,
  // so that it shows on the number's right where the line starts to read it.
  const struct {
    const char* amount;
    const char* isolated;
  } cases[] = {
      {"7.50 $", "\u20667.50\u2069 \u2066$\u2069"},
      {"-0.75 دولار", "\u200f-\u20660.75\u2069 \u2066دولار\u2069"},
      {"+1,200 USD", "\u200f+\u20661,200\u2069 \u2066USD\u2069"},
      {"- 1", "\u2066-\u2069 \u20661\u2069"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isolateAmount(c.amount), c.isolated) << c.amount;
}

TEST(ReceiptLayoutTable, ARuleBeforeTheTableIsItsTopBorder) {
  const FixedMeasurer measurer(0.5);
  ReceiptRow rule;
  rule.style = RowStyle::rule;
  const auto count = [](const ReceiptLayout& layout) {
    size_t full = 0;
    for (const LayoutMark& mark : layout.marks) {
      if (const auto* r = std::get_if<RuleMark>(&mark); r && r->widthMm > 40)
        ++full;
    }
    return full;
  };
  const ReceiptRow item = tableRow("Tea", RowStyle::item, {"1", "2", "2", ""});
  // With a rule first: that rule, then the row's bottom. Without: a top border, then the bottom.
  EXPECT_EQ(count(layoutReceipt({rule, item}, roll58(), TextDirection::ltr, measurer)), 2u);
  EXPECT_EQ(count(layoutReceipt({item}, roll58(), TextDirection::ltr, measurer)), 2u);
  const ReceiptLayout layout = layoutReceipt({rule, item}, roll58(), TextDirection::ltr, measurer);
  const RuleMark& border = std::get<RuleMark>(layout.marks[0]);
  EXPECT_DOUBLE_EQ(border.yMm, 3 + 1.2);
  // Three separators between the four columns, from the border down.
  size_t separators = 0;
  for (const LayoutMark& mark : layout.marks) {
    if (const auto* r = std::get_if<RuleMark>(&mark); r && r->widthMm == 0.15) {
      ++separators;
      EXPECT_DOUBLE_EQ(r->yMm, border.yMm);
    }
  }
  EXPECT_EQ(separators, 3u);
}

TEST(ReceiptLayoutAmounts, SideBySideWhenThereIsRoomElseStacked) {
  const FixedMeasurer measurer(0.5);
  ReceiptRow total = row("Total", RowStyle::total);
  total.amount = "12.50 $";
  const ReceiptLayout wide = layoutReceipt({total}, roll58(), TextDirection::ltr, measurer);
  const TextMark& label = markWithText(wide, "Total");
  const TextMark& amount = markWithText(wide, "12.50 $");
  EXPECT_DOUBLE_EQ(label.baselineMm, amount.baselineMm);
  EXPECT_EQ(amount.align, TextAlign::right);
  EXPECT_NEAR(amount.xMm + amount.widthMm, 5.3 + 47.4, 1e-9);
  // On a narrow roll the label would get less than 12 mm: the amount goes under it.
  const ReceiptPaper narrow{20, 16, 2, 3, 5, 203};
  const ReceiptLayout stacked = layoutReceipt({total}, narrow, TextDirection::ltr, measurer);
  EXPECT_LT(markWithText(stacked, "Total").baselineMm, markWithText(stacked, "12.50 $").baselineMm);
}

TEST(ReceiptLayoutLogo, TheLogoSitsBesideTheTextOrAboveItOnANarrowRoll) {
  const FixedMeasurer measurer(0.5);
  ReceiptRow brand = row("Corner Shop", RowStyle::brand);
  brand.centered = true;
  brand.logoDataUri = "data:image/png;base64,AAAA";
  const ReceiptLayout beside = layoutReceipt({brand}, roll58(), TextDirection::ltr, measurer);
  const auto& logo = std::get<ImageMark>(beside.marks.back());
  const TextMark& text = markWithText(beside, "Corner Shop");
  EXPECT_DOUBLE_EQ(logo.widthMm, 9);
  EXPECT_DOUBLE_EQ(logo.xMm + 9 + 2, text.xMm);
  const ReceiptLayout rtl = layoutReceipt({brand}, roll58(), TextDirection::rtl, measurer);
  EXPECT_DOUBLE_EQ(
      std::get<ImageMark>(rtl.marks.back()).xMm,
      markWithText(rtl, "Corner Shop").xMm + markWithText(rtl, "Corner Shop").widthMm + 2);
  const ReceiptPaper narrow{30, 26, 2, 3, 5, 203};
  const ReceiptLayout stacked = layoutReceipt({brand}, narrow, TextDirection::ltr, measurer);
  const auto& above = std::get<ImageMark>(stacked.marks.front());
  EXPECT_LT(above.yMm + above.heightMm, markWithText(stacked, "Corner Shop").baselineMm);
}

TEST(ReceiptLayoutGuards, TooLongOrTooNarrowIsRefusedNeverTruncated) {
  const FixedMeasurer measurer(0.5);
  // One body line is max(1.35 × 3.2, 3.2 + 0.35) = 4.32 mm. At 203 dpi 12000 px is 1501.5 mm.
  const auto lines = [](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
      text += "line\n";
    text.pop_back();
    return std::vector<ReceiptRow>{row(text)};
  };
  const ReceiptPaper paper = roll58();
  EXPECT_NO_THROW(layoutReceipt(lines(345), paper, TextDirection::ltr, measurer));
  EXPECT_EQ(errorKey([&] { layoutReceipt(lines(346), paper, TextDirection::ltr, measurer); }),
            "printing.receipt_too_long");
  const ReceiptLayout ok = layoutReceipt(lines(345), paper, TextDirection::ltr, measurer);
  EXPECT_LE(std::ceil(pixelsFromMm(ok.heightMm, 203)), 12000);
  EXPECT_EQ(
      errorKey([&] {
        layoutReceipt(lines(1), ReceiptPaper{58, 0.6, 4, 3, 5, 203}, TextDirection::ltr, measurer);
      }),
      "printing.incompatible_media");
  EXPECT_EQ(
      errorKey([&] {
        layoutReceipt(lines(1), ReceiptPaper{2000, 48, 4, 3, 5, 203}, TextDirection::ltr, measurer);
      }),
      "printing.incompatible_media");
}

TEST(ReceiptLayoutGuards, PixelSizesFollowTheRoll) {
  EXPECT_EQ(canvasWidthPx(ReceiptPaper{80, 72, 4, 3, 5, 203}), 639);
  EXPECT_EQ(canvasWidthPx(ReceiptPaper{80, 72, 4, 3, 5, 300}), 945);
  EXPECT_EQ(std::ceil(pixelsFromMm(1500, 203)), 11989);
  EXPECT_EQ(std::ceil(pixelsFromMm(1510, 203)), 12069);
}

}  // namespace
}  // namespace kestrova::app
