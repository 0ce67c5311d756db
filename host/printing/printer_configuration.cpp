/*
 * Checks a JSON printer configuration member by member and throws at the first broken rule. The
 * top-level members come first, then the paper, and last the label stock if there is one, because
 * its columns must fit a paper already known to be valid. A label stock also tightens rules
 * elsewhere: a minimum printable width and no automatic printing. Nothing is changed or returned,
 * so callers read the same JSON afterwards through the getters, which do not check types
 * themselves.
 */
#include "host/printing/printer_configuration.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/json_members.h"
#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

[[noreturn]] void invalidConfiguration() {
  throw PrintingError(printing_code::kInvalidConfiguration);
}

// Throws on the first false condition, so the lines after a call may rely on what it checked.
void requireConfiguration(bool condition) {
  if (!condition)
    invalidConfiguration();
}

double number(const Json& object, const char* name) {
  return numberMember(object, name, printing_code::kInvalidConfiguration);
}

// The type counts as well as the value: 203.0 is stored as floating point and fails where 203
// passes.
bool isIntegerValue(const Json& value, int64_t expected) {
  return value.is_number_integer() && value.get<int64_t>() == expected;
}

// Limits are in bytes, not characters, so an accented letter in UTF-8 uses two. The type test must
// come first, since get_ref throws on a value that is not a string.
bool stringWithin(const Json& value, size_t minBytes, size_t maxBytes) {
  if (!value.is_string())
    return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() >= minBytes && text.size() <= maxBytes;
}

// No C0 control character, no DEL and no C1 control character (U+0080..U+009F, which UTF-8
// writes as C2 80..C2 9F).
bool hasNoControlCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F)
      return false;
    // C2 85 is refused, while C2 A0, the no-break space, passes. The length test keeps a final C2
    // from reading beyond the text.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F)
        return false;
    }
  }
  return true;
}

// Both ends are included, so 0 and 20 pass a 0 to 20 range.
bool within(double value, double low, double high) {
  return value >= low && value <= high;
}

void validatePaper(const Json& paper, bool labels) {
  requireConfiguration(paper.is_object());
  const double width = number(paper, "widthMm");
  requireConfiguration(width > 0);
  const Json& dpi = memberOrNull(paper, "dpi");
  requireConfiguration(isIntegerValue(dpi, 203) || isIntegerValue(dpi, 300));
  const double printable = number(paper, "printableWidthMm");
  // Labels need at least 15 mm of printable width; otherwise anything above zero will do.
  requireConfiguration(printable > 0 && (!labels || printable >= 15));
  const double left = number(paper, "leftMm");
  // The printable area must end within the paper: on 80 mm paper, 72 mm printable fits with a left
  // margin of 4 (76) but not of 9 (81).
  requireConfiguration(left >= 0 && left + printable <= width);
  requireConfiguration(within(number(paper, "topMm"), 0, 20));
  requireConfiguration(within(number(paper, "bottomMm"), 0, 20));
}

// Expects paper to have passed validatePaper, as its left margin and width are used here.
void validateLabelStock(const Json& stock, const Json& paper) {
  requireConfiguration(stock.is_object());
  requireConfiguration(isIntegerValue(memberOrNull(stock, "schemaVersion"), 1));
  const Json& tracking = memberOrNull(stock, "tracking");
  requireConfiguration(tracking == "gap" || tracking == "black-mark" || tracking == "continuous");
  const Json& columnsValue = memberOrNull(stock, "columns");
  requireConfiguration(columnsValue.is_number_integer());
  const int64_t columns = columnsValue.get<int64_t>();
  // Besides limiting the layout, this keeps the number of gaps below, columns - 1, from going
  // negative.
  requireConfiguration(columns >= 1 && columns <= 4);
  const double labelWidth = number(stock, "widthMm");
  const double labelHeight = number(stock, "heightMm");
  requireConfiguration(labelWidth > 0 && labelHeight > 0);
  const double columnGap = number(stock, "columnGapMm");
  requireConfiguration(within(columnGap, 0, 20));
  // Gaps lie only between columns. A left margin of 2, three 30 mm labels and 3 mm gaps need 2 +
  // 90 + 6 = 98 mm.
  const double columnsWidth = number(paper, "leftMm") + static_cast<double>(columns) * labelWidth +
                              static_cast<double>(columns - 1) * columnGap;
  // The extra 0.001 mm keeps floating-point rounding from refusing a layout that fits exactly.
  requireConfiguration(columnsWidth <= number(paper, "widthMm") + 0.001);
  requireConfiguration(within(number(stock, "rowGapMm"), 0, 20));
  // Offsets may go either way, so their size is checked without the sign.
  requireConfiguration(std::fabs(number(stock, "offsetXmm")) <= 10);
  requireConfiguration(std::fabs(number(stock, "offsetYmm")) <= 10);
  const double padding = number(stock, "paddingMm");
  // Padding on both sides must leave some space on the shorter side: a label 20 mm high refuses a
  // padding of 10, because 20 < 20 is false.
  requireConfiguration(within(padding, 1, 10) && 2 * padding < std::min(labelWidth, labelHeight));
  const Json& printHeight = memberOrNull(stock, "printHeightMm");
  // Null is accepted here and skips the minimum; a value that is given must be a number of at
  // least 8.
  if (!printHeight.is_null())
    requireConfiguration(printHeight.is_number() && printHeight.get<double>() >= 8);
  requireConfiguration(memberOrNull(stock, "showName").is_boolean());
  requireConfiguration(memberOrNull(stock, "showCode").is_boolean());
  const Json& priceList = memberOrNull(stock, "priceListId");
  // As with the print height, null passes; otherwise the id must be a positive integer.
  if (!priceList.is_null())
    requireConfiguration(priceList.is_number_integer() && priceList.get<int64_t>() > 0);
}

}  // namespace

double numberMember(const Json& object, const char* name, const char* code) {
  // On a value that is not an object, find returns end(), so that case also fails with the
  // caller's code.
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number())
    throw PrintingError(code);
  const double value = found->get<double>();
  // Refusing NaN and infinity here leaves the callers' range checks with finite numbers only.
  if (!std::isfinite(value))
    throw PrintingError(code);
  return value;
}

// A labelStock of the wrong type, such as 5, still counts as present, so validation refuses it
// instead of treating the configuration as a receipt printer.
bool hasLabelStock(const Json& configuration) {
  return configuration.is_object() && !memberOrNull(configuration, "labelStock").is_null();
}

std::string configurationAdapter(const Json& configuration) {
  // get throws a JSON type error, not a PrintingError, if the member is not a string; validation
  // first rules that out.
  return memberOrNull(configuration, "adapter").get<std::string>();
}

std::string configurationPrinterId(const Json& configuration) {
  return memberOrNull(configuration, "printerId").get<std::string>();
}

void validatePrinterConfiguration(const Json& configuration) {
  requireConfiguration(configuration.is_object());
  const Json& printerId = memberOrNull(configuration, "printerId");
  // The order matters: the text is fetched by reference only after stringWithin has confirmed a
  // string.
  requireConfiguration(stringWithin(printerId, 1, 256) &&
                       hasNoControlCharacters(printerId.get_ref<const std::string&>()));
  requireConfiguration(isIntegerValue(memberOrNull(configuration, "schemaVersion"), 1));
  const Json& adapter = memberOrNull(configuration, "adapter");
  // A value that is not a string equals neither name, so no separate type test is needed.
  requireConfiguration(adapter == "os-queue" || adapter == "network-tcp");
  requireConfiguration(stringWithin(memberOrNull(configuration, "revision"), 1, 128));
  const Json& autoPrint = memberOrNull(configuration, "autoPrint");
  requireConfiguration(autoPrint.is_boolean());
  const bool labels = hasLabelStock(configuration);
  const Json& paper = memberOrNull(configuration, "paper");
  validatePaper(paper, labels);
  if (labels) {
    // autoPrint was confirmed as a boolean above, so get cannot throw here.
    requireConfiguration(!autoPrint.get<bool>());
    validateLabelStock(memberOrNull(configuration, "labelStock"), paper);
  }
}

}  // namespace kestrova::host
