#include "host/printing/printer_configuration.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/json_members.h"
#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

[[noreturn]] void invalid() {
  throw PrintingError(printing_code::kInvalidConfiguration);
}

void require(bool condition) {
  if (!condition)
    invalid();
}

double number(const Json& object, const char* name) {
  return numberMember(object, name, printing_code::kInvalidConfiguration);
}

bool isIntegerValue(const Json& value, int64_t expected) {
  return value.is_number_integer() && value.get<int64_t>() == expected;
}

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
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F)
        return false;
    }
  }
  return true;
}

bool within(double value, double low, double high) {
  return value >= low && value <= high;
}

void validatePaper(const Json& paper, bool labels) {
  require(paper.is_object());
  const double width = number(paper, "widthMm");
  require(width > 0);
  const Json& dpi = memberOrNull(paper, "dpi");
  require(isIntegerValue(dpi, 203) || isIntegerValue(dpi, 300));
  const double printable = number(paper, "printableWidthMm");
  require(printable > 0 && (!labels || printable >= 15));
  const double left = number(paper, "leftMm");
  require(left >= 0 && left + printable <= width);
  require(within(number(paper, "topMm"), 0, 20));
  require(within(number(paper, "bottomMm"), 0, 20));
}

void validateLabelStock(const Json& stock, const Json& paper) {
  require(stock.is_object());
  require(isIntegerValue(memberOrNull(stock, "schemaVersion"), 1));
  const Json& tracking = memberOrNull(stock, "tracking");
  require(tracking == "gap" || tracking == "black-mark" || tracking == "continuous");
  const Json& columnsValue = memberOrNull(stock, "columns");
  require(columnsValue.is_number_integer());
  const int64_t columns = columnsValue.get<int64_t>();
  require(columns >= 1 && columns <= 4);
  const double labelWidth = number(stock, "widthMm");
  const double labelHeight = number(stock, "heightMm");
  require(labelWidth > 0 && labelHeight > 0);
  const double columnGap = number(stock, "columnGapMm");
  require(within(columnGap, 0, 20));
  const double columnsWidth = number(paper, "leftMm") + static_cast<double>(columns) * labelWidth +
                              static_cast<double>(columns - 1) * columnGap;
  require(columnsWidth <= number(paper, "widthMm") + 0.001);
  require(within(number(stock, "rowGapMm"), 0, 20));
  require(std::fabs(number(stock, "offsetXmm")) <= 10);
  require(std::fabs(number(stock, "offsetYmm")) <= 10);
  const double padding = number(stock, "paddingMm");
  require(within(padding, 1, 10) && 2 * padding < std::min(labelWidth, labelHeight));
  const Json& printHeight = memberOrNull(stock, "printHeightMm");
  if (!printHeight.is_null())
    require(printHeight.is_number() && printHeight.get<double>() >= 8);
  require(memberOrNull(stock, "showName").is_boolean());
  require(memberOrNull(stock, "showCode").is_boolean());
  const Json& priceList = memberOrNull(stock, "priceListId");
  if (!priceList.is_null())
    require(priceList.is_number_integer() && priceList.get<int64_t>() > 0);
}

}  // namespace

double numberMember(const Json& object, const char* name, const char* code) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number())
    throw PrintingError(code);
  const double value = found->get<double>();
  if (!std::isfinite(value))
    throw PrintingError(code);
  return value;
}

bool hasLabelStock(const Json& configuration) {
  return configuration.is_object() && !memberOrNull(configuration, "labelStock").is_null();
}

std::string configurationAdapter(const Json& configuration) {
  return memberOrNull(configuration, "adapter").get<std::string>();
}

std::string configurationPrinterId(const Json& configuration) {
  return memberOrNull(configuration, "printerId").get<std::string>();
}

void validatePrinterConfiguration(const Json& configuration) {
  require(configuration.is_object());
  const Json& printerId = memberOrNull(configuration, "printerId");
  require(stringWithin(printerId, 1, 256) &&
          hasNoControlCharacters(printerId.get_ref<const std::string&>()));
  require(isIntegerValue(memberOrNull(configuration, "schemaVersion"), 1));
  const Json& adapter = memberOrNull(configuration, "adapter");
  require(adapter == "os-queue" || adapter == "network-tcp");
  require(stringWithin(memberOrNull(configuration, "revision"), 1, 128));
  const Json& autoPrint = memberOrNull(configuration, "autoPrint");
  require(autoPrint.is_boolean());
  const bool labels = hasLabelStock(configuration);
  const Json& paper = memberOrNull(configuration, "paper");
  validatePaper(paper, labels);
  if (labels) {
    require(!autoPrint.get<bool>());
    validateLabelStock(memberOrNull(configuration, "labelStock"), paper);
  }
}

}  // namespace kestrova::host
