// The failures of the point of sale and their texts in English and Arabic, kept as one table of
// data (pos_errors.cpp).
//
// Every refusal of the module is a PosOperationError (a rule refused the request) or a
// PosRuntimeError (the stored state cannot serve it): its code is "pos.<code>" and its message the
// English text of "home.modules.pos.errors.<code>", or the generic text for the codes that have
// no text of their own. Thread-safe (constant data).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"

namespace kestrova::app {

struct PosErrorText {
  std::string_view code;     // "register_not_found"
  std::string_view english;  // empty: shown with the generic text
  std::string_view arabic;
};

inline constexpr std::string_view kPosGenericErrorEnglish = "Could not complete this POS action.";

// Every code of the catalogue (those with a text and those shown with the generic one).
std::span<const PosErrorText> posErrorTexts();
// The entry of a code (without the "pos." prefix); nullptr when unknown.
const PosErrorText* findPosErrorText(std::string_view code);
// The text shown for a message key ("pos.<code>") or any other failure text, in a locale ("ar"
// gives Arabic, anything else English): the code's own text, the stock-shortage text for a text
// that says "Insufficient" and later "stock" (any case), else the generic text.
std::string posErrorMessage(std::string_view keyOrText, std::string_view locale = "en");

class PosOperationError : public AppError {
 public:
  // code without the prefix; std::logic_error for a code missing from the catalogue.
  explicit PosOperationError(std::string_view code);
};

class PosRuntimeError : public AppError {
 public:
  explicit PosRuntimeError(std::string_view code);
};

}  // namespace kestrova::app
