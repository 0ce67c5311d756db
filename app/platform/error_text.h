// One entry of a module's catalogue of refusal texts: the code (or translation key) an error
// carries, its English text and its Arabic text. Modules keep their catalogues as constant tables
// of these; the console answers a refusal in the device's language from them.
//
// An entry's English text is either a whole text or, when it ends with a space, the beginning of
// texts that go on with a name or detail of the case ("Permission denied: " + "customers.create"):
// the detail is kept after the entry's Arabic beginning. A code with more than one text (one per
// case) has one entry per text under the same key. Entries for errors that carry no code have an
// empty key and are found by their English text. Immutable data; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::app {

struct ErrorText {
  std::string_view key;
  std::string_view english;
  std::string_view arabic;
};

// Whether the entry's English text is the beginning of longer texts.
inline bool isTextBeginning(const ErrorText& text) {
  return !text.english.empty() && text.english.back() == ' ';
}

// The entry of key in texts; nullptr when there is none (or key is empty).
inline const ErrorText* findErrorText(std::span<const ErrorText> texts, std::string_view key) {
  if (key.empty())
    return nullptr;
  for (const ErrorText& text : texts) {
    if (text.key == key)
      return &text;
  }
  return nullptr;
}

// The entry for an error with code (empty: none) and English message: the entry of that code (or
// an uncoded one) whose text is the message, else one whose text begins it, else the code's first
// entry; nullptr when there is none.
inline const ErrorText* matchErrorText(std::span<const ErrorText> texts, std::string_view code,
                                       std::string_view message) {
  for (const ErrorText& text : texts) {
    if (text.key == code && text.english == message)
      return &text;
  }
  for (const ErrorText& text : texts) {
    if (text.key == code && isTextBeginning(text) && message.starts_with(text.english))
      return &text;
  }
  return findErrorText(texts, code);
}

// The text of an error with code and English message in locale ("ar": Arabic; any other: the
// message itself); nullopt when the catalogue has no entry for it.
inline std::optional<std::string> errorTextIn(std::span<const ErrorText> texts,
                                              std::string_view code, std::string_view message,
                                              std::string_view locale) {
  const ErrorText* entry = matchErrorText(texts, code, message);
  if (entry == nullptr)
    return std::nullopt;
  if (locale != "ar")
    return std::string(message);
  if (isTextBeginning(*entry) && message.starts_with(entry->english))
    return std::string(entry->arabic) + std::string(message.substr(entry->english.size()));
  return std::string(entry->arabic);
}

}  // namespace kestrova::app
