// Shared pieces of the printing tests.
//
// FixedMeasurer: a measurer for layout tests: every visible character is 1 mm wide per 3 mm of the
// style's size (format characters such as the bidirectional isolates take no room), ascent 0.8 and
// descent 0.2 of the size. Exact, so tests can state positions to the hundredth.
#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>
#include <string>

#include "app/printing/printing_error.h"
#include "app/printing/receipt_layout.h"

namespace kestrova::app::testing {

class FixedMeasurer : public TextMeasurer {
 public:
  explicit FixedMeasurer(double mmPerCharacter = 1) : mmPerCharacter_(mmPerCharacter) {}

  TextExtent measure(std::string_view text, RowStyle style, TextDirection) const override {
    const double size = styleDefinition(style).sizeMm;
    return TextExtent{visibleCharacters(text) * mmPerCharacter_ * size / 3, 0.8 * size, 0.2 * size};
  }

  static int visibleCharacters(std::string_view text) {
    int count = 0;
    int32_t offset = 0;
    const int32_t length = static_cast<int32_t>(text.size());
    while (offset < length) {
      UChar32 c = 0;
      U8_NEXT(text.data(), offset, length, c);
      if (c >= 0 && u_charType(c) != U_FORMAT_CHAR && u_charType(c) != U_NON_SPACING_MARK) {
        ++count;
      }
    }
    return count;
  }

 private:
  double mmPerCharacter_;
};

// The key of the PrintingError the action throws, or "no error".
inline std::string errorKey(const std::function<void()>& action) {
  try {
    action();
  } catch (const PrintingError& error) {
    return error.code();
  }
  return "no error";
}

}  // namespace kestrova::app::testing
