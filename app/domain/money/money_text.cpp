/*
 * Reads a typed amount in one pass over its UTF-16 units and rebuilds it as plain ASCII text. Each
 * unit is sorted into a mark, and digits go into the current integer group or, once the decimal
 * point has been seen, into the fraction. Group sizes can be judged only when the groups are
 * complete, so they are checked after the loop, before the pieces are joined.
 */
#include "app/domain/money/money_text.h"

#include <exception>
#include <optional>
#include <vector>

#include "app/domain/money/money_error.h"
#include "app/domain/money/ratio.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

[[noreturn]] void invalidAmount() {
  throw MoneyError(MoneyErrorCode::InvalidAmount);
}

enum class Mark { Digit, Point, Group, Sign, Other };

struct Classified {
  Mark mark;
  char character;  // the Latin digit or the sign
};

// The order of the tests matters: the chosen decimal separator is matched before the grouping
// marks. With ',' chosen, "1.234,5" has '.' as a grouping mark and ',' as the point, and ends as
// "1234.5".
Classified classify(char16_t unit, char16_t decimalSeparator) {
  if (unit >= u'0' && unit <= u'9')
    return {Mark::Digit, static_cast<char>(unit)};
  if (unit >= 0x0660 && unit <= 0x0669)
    return {Mark::Digit, static_cast<char>('0' + (unit - 0x0660))};
  if (unit >= 0x06F0 && unit <= 0x06F9)
    return {Mark::Digit, static_cast<char>('0' + (unit - 0x06F0))};
  if (unit == decimalSeparator || unit == 0x066B)
    return {Mark::Point, '.'};
  if (unit == u'.' || unit == u',' || unit == 0x066C || unit == u' ' || unit == 0x00A0 ||
      unit == 0x202F)
    return {Mark::Group, ' '};
  if (unit == u'+' || unit == u'-')
    return {Mark::Sign, static_cast<char>(unit)};
  return {Mark::Other, 0};
}

// Space and the two no-break spaces also serve as grouping marks, so they must be gone from the
// ends before the marks are read. A tab or line break is accepted only at the ends.
bool isTrimmable(char16_t unit) {
  return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == 0x00A0 ||
         unit == 0x202F || unit == 0xFEFF;
}

// Checks the grouping of an integer part and returns its plain digits.
std::string ungroupIntegerPart(const std::vector<std::string>& groups) {
  // A single group had no grouping marks and may have any length; it is empty for text such as
  // ".5".
  if (groups.size() == 1)
    return groups.front();
  std::string digits;
  for (size_t index = 0; index < groups.size(); ++index) {
    const size_t size = groups[index].size();
    // "12 345" passes with sizes 2 and 3, while "1234 567" fails on its first group.
    const bool valid = index == 0 ? size >= 1 && size <= 3 : size == 3;
    if (!valid)
      invalidAmount();
    digits += groups[index];
  }
  return digits;
}

}  // namespace

std::string normalizeMoneyText(std::string_view text, const MoneyTextOptions& options) {
  if (options.decimalSeparator != '.' && options.decimalSeparator != ',')
    invalidAmount();
  const std::optional<std::u16string> decoded = utf8ToUtf16(text);
  // The limit counts UTF-16 units before trimming, so surrounding spaces count too.
  if (!decoded || decoded->size() > kMaxDecimalTextLength)
    invalidAmount();
  std::u16string_view units(*decoded);
  while (!units.empty() && isTrimmable(units.front()))
    units.remove_prefix(1);
  while (!units.empty() && isTrimmable(units.back()))
    units.remove_suffix(1);
  if (units.empty())
    invalidAmount();

  std::string sign;
  // Starts with one empty group so that groups.back() is valid from the first unit on.
  std::vector<std::string> groups{std::string()};
  // Holding a value, even an empty one, records that the decimal point has been seen.
  std::optional<std::string> fraction;
  for (size_t index = 0; index < units.size(); ++index) {
    const char16_t unit = units[index];
    if (unit == u'|' || unit == u'_')
      invalidAmount();
    const Classified classified = classify(unit, static_cast<char16_t>(options.decimalSeparator));
    switch (classified.mark) {
      case Mark::Sign:
        // The sign must be the first unit after trimming. "- 5" fails as well, because the space
        // then follows an empty group.
        if (index != 0)
          invalidAmount();
        sign.push_back(classified.character);
        break;
      case Mark::Digit:
        if (fraction)
          fraction->push_back(classified.character);
        else
          groups.back().push_back(classified.character);
        break;
      case Mark::Group:
        // A grouping mark separates two non-empty digit groups of the integer part.
        if (fraction || groups.back().empty())
          invalidAmount();
        groups.emplace_back();
        break;
      case Mark::Point:
        // With '.' as the separator, "1,.5" fails because the point follows a grouping mark, while
        // ".5" passes because no group was opened.
        if (fraction || (groups.size() > 1 && groups.back().empty()))
          invalidAmount();
        fraction.emplace();
        break;
      case Mark::Other:
        invalidAmount();
    }
  }
  if (groups.back().empty() && groups.size() > 1)
    invalidAmount();  // a trailing grouping mark
  if (fraction && fraction->empty())
    invalidAmount();  // "5." has no fraction digits
  std::string integerDigits = ungroupIntegerPart(groups);
  // "-.5" becomes "-0.5". Without a fraction, only a lone sign gets here, and it fails.
  if (integerDigits.empty()) {
    if (!fraction)
      invalidAmount();
    integerDigits.push_back('0');
  }
  // Built piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on string "+" and "=" here.
  std::string result;
  result.append(sign);
  result.append(integerDigits);
  if (fraction) {
    result.push_back('.');
    result.append(*fraction);
  }
  return result;
}

std::string normalizeMoneyInput(std::string_view text, const MoneyTextOptions& options) {
  try {
    // Catching std::exception also turns a failed allocation into invalid_amount.
    return normalizeMoneyText(text, options);
  } catch (const std::exception&) {
    invalidAmount();
  }
}

}  // namespace kestrova::app
