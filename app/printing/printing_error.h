// The errors of receipt and label printing on the business side.
//
// Every failure carries a key ("printing.receipt_too_long", "barcodes.invalidBarcode") that screens
// translate, and the fixed English text of that key. Renderers throw before anything reaches the
// host, so a failure never leaves half an output behind.
#pragma once

#include <string>
#include <string_view>

#include "app/platform/app_error.h"

namespace kestrova::app {

class PrintingError : public AppError {
 public:
  // `key` must be one of the keys of printingErrorText(); an unknown key keeps a generic text.
  explicit PrintingError(std::string_view key);
};

// The English text of a printing key, or an empty view for an unknown key.
std::string_view printingErrorText(std::string_view key);
// The Arabic text of a printing key, or an empty view for an unknown key.
std::string_view printingErrorArabicText(std::string_view key);

}  // namespace kestrova::app
