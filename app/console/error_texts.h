// How a refusal reaches a person in the screens' language: every module gives the console a source
// of texts for its own errors, and the console answers an error with its code (unchanged) and the
// text of the device's locale ("en": the error's own English message).
//
// A source is asked with an error and a locale other than English; it answers nullopt when the
// error is not its module's or it has no text for it, and the next source is asked. An error no
// source knows keeps its English message. Sources are registered once at start-up with the
// operation tables (OperationRegistry::addErrorTexts) and are read-only afterwards.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"
#include "app/platform/error_text.h"

namespace kestrova::app {

using ErrorTextSource =
    std::function<std::optional<std::string>(const AppError& error, std::string_view locale)>;

// A source for the errors of class Error, found in a module's catalogue by code (and English
// text) or, for an error without a code, by its English text.
template <typename Error>
ErrorTextSource catalogueOf(std::span<const ErrorText> (*texts)()) {
  return [texts](const AppError& error, std::string_view locale) -> std::optional<std::string> {
    if (dynamic_cast<const Error*>(&error) == nullptr)
      return std::nullopt;
    return errorTextIn(texts(), error.code(), error.userMessage(), locale);
  };
}

// The console's own refusals (console_error.h) in locale: the fixed part of the text translated
// and the name or detail it carries kept as it is ("Missing argument: rate"), so that a screen
// still finds the field a refusal names. The console's errors are those of a "console." code.
// nullopt for an error that is not the console's or a text it does not know.
std::optional<std::string> consoleErrorText(const AppError& error, std::string_view locale);

// The catalogue of the console's own refusals: one entry per fixed part of their texts, keyed by
// code ("Argument " and " must be " frame the texts of an argument).
std::span<const ErrorText> consoleErrorTexts();

}  // namespace kestrova::app
