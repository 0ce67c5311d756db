/*
 * Tests the JSON arguments of a console operation against their definitions and hands them out by
 * name as C++ values. checkArguments walks the definitions first and the given names second, so a
 * missing or wrongly typed argument is reported before an unknown one. The readers of Arguments
 * test kinds again with the same helpers, since a reader may ask for another kind than the
 * definition declares. Failures leave through fail as a ConsoleError.
 */
#include "app/console/arguments.h"

#include <algorithm>

#include "app/console/console_error.h"

namespace kestrova::app {
namespace {

// Equals 2^53 - 1: up to this magnitude a double holds every integer exactly, so an id or count
// survives a JSON reader that stores numbers as doubles.
constexpr int64_t kMaxSafeInteger = 9007199254740991;

[[noreturn]] void fail(const std::string& message) {
  throw ConsoleError(kInvalidArgumentCode, message);
}

bool isSafeInteger(const Json& value) {
  // Unsigned values are compared as uint64_t before any signed conversion. 18446744073709551615
  // read as int64_t would wrap to -1 and pass the range test below. A number written with a
  // fraction, such as 5.0, is stored as floating point and reaches the final false.
  if (value.is_number_unsigned())
    return value.get<uint64_t>() <= static_cast<uint64_t>(kMaxSafeInteger);
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    return number >= -kMaxSafeInteger && number <= kMaxSafeInteger;
  }
  return false;
}

bool isDateText(const std::string& text) {
  // The length test comes first so that indexing positions 4 and 7 stays in bounds. This checks
  // the written shape, digits and two dashes, and does not consult a calendar.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return false;
  for (size_t index = 0; index < text.size(); ++index) {
    if (index != 4 && index != 7 && (text[index] < '0' || text[index] > '9'))
      return false;
  }
  return true;
}

// An object (localised names) or array (text list) whose members are all texts.
bool holdsOnlyTexts(const Json& value) {
  // Iterating a JSON object yields its member values, so one pass serves objects and arrays alike.
  // An empty container passes.
  return std::all_of(value.begin(), value.end(), [](const Json& text) { return text.is_string(); });
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values)
    text += (text.empty() ? "" : ", ") + value;
  return text;
}

// What a value of the kind must be, for the error text.
std::string expectation(const ArgumentDefinition& argument) {
  switch (argument.kind) {
    case FieldKind::Text:
      return "text";
    case FieldKind::Integer:
      return "an integer";
    case FieldKind::Number:
      return "a number";
    case FieldKind::Boolean:
      return "true or false";
    case FieldKind::Date:
      return "a date (YYYY-MM-DD)";
    case FieldKind::Currency:
      return "a currency code";
    case FieldKind::Choice:
      return "one of: " + joined(argument.choices);
    case FieldKind::Reference:
      return "the id of a record of " + argument.reference;
    case FieldKind::LocalizedNames:
      return "an object of language to text";
    case FieldKind::TextList:
      return "a list of texts";
    case FieldKind::Records:
      return "a list of objects";
    case FieldKind::Object:
      return "an object";
  }
  return "text";
}

// Must stay in step with expectation, which words the error for the same kind: a new FieldKind
// needs a case in both, otherwise it is refused here and described as text there.
bool matches(const ArgumentDefinition& argument, const Json& value) {
  switch (argument.kind) {
    case FieldKind::Text:
    case FieldKind::Currency:
      return value.is_string();
    case FieldKind::Integer:
      return isSafeInteger(value);
    case FieldKind::Number:
      // Accepts whole and fractional numbers, so both 5 and 5.25 pass, unlike the Integer case.
      return value.is_number();
    case FieldKind::Boolean:
      return value.is_boolean();
    case FieldKind::Date:
      return value.is_string() && isDateText(value.get<std::string>());
    case FieldKind::Choice:
      return value.is_string() && std::find(argument.choices.begin(), argument.choices.end(),
                                            value.get<std::string>()) != argument.choices.end();
    case FieldKind::Reference:
      // The integer test runs first, so the conversion to int64_t cannot wrap; ids start at 1,
      // which refuses 0 and negative values.
      return isSafeInteger(value) && value.get<int64_t>() >= 1;
    case FieldKind::LocalizedNames:
      return value.is_object() && holdsOnlyTexts(value);
    case FieldKind::TextList:
      return value.is_array() && holdsOnlyTexts(value);
    case FieldKind::Records:
      return value.is_array() && std::all_of(value.begin(), value.end(),
                                             [](const Json& item) { return item.is_object(); });
    case FieldKind::Object:
      return value.is_object();
  }
  return false;
}

}  // namespace

void checkArguments(const Json& values, const std::vector<ArgumentDefinition>& arguments) {
  for (const ArgumentDefinition& argument : arguments) {
    const auto found = values.find(argument.name);
    // The null test is guarded by the end test, because the end iterator must not be dereferenced.
    // An optional argument given as null is skipped without a kind check.
    const bool given = found != values.end() && !found->is_null();
    if (!given) {
      if (argument.required)
        fail("Missing argument: " + argument.name);
      continue;
    }
    if (!matches(argument, *found))
      fail("Argument " + argument.name + " must be " + expectation(argument));
  }
  // This pass looks at names alone, so an undeclared argument is refused even when its value is
  // null.
  for (const auto& [name, value] : values.items()) {
    const bool known = std::any_of(arguments.begin(), arguments.end(),
                                   [&](const ArgumentDefinition& a) { return a.name == name; });
    if (!known)
      fail("Unknown argument: " + name);
  }
}

bool Arguments::has(const std::string& name) const {
  const auto found = values_.find(name);
  return found != values_.end() && !found->is_null();
}

const Json& Arguments::required(const std::string& name) const {
  // Testing has first turns an absent name into a ConsoleError instead of the JSON library's own
  // exception from at. The returned reference points into the caller's JSON object, which must
  // outlive its use.
  if (!has(name))
    fail("Missing argument: " + name);
  return values_.at(name);
}

std::string Arguments::text(const std::string& name) const {
  const Json& value = required(name);
  if (!value.is_string())
    fail("Argument " + name + " must be text");
  return value.get<std::string>();
}

std::optional<std::string> Arguments::optionalText(const std::string& name) const {
  if (!has(name))
    return std::nullopt;
  return text(name);
}

int64_t Arguments::integer(const std::string& name) const {
  const Json& value = required(name);
  // The range test makes the conversion below exact; a value beyond 2^53 - 1 fails with the same
  // message as a text.
  if (!isSafeInteger(value))
    fail("Argument " + name + " must be an integer");
  return value.get<int64_t>();
}

std::optional<int64_t> Arguments::optionalInteger(const std::string& name) const {
  if (!has(name))
    return std::nullopt;
  return integer(name);
}

double Arguments::number(const std::string& name) const {
  const Json& value = required(name);
  if (!value.is_number())
    fail("Argument " + name + " must be a number");
  return value.get<double>();
}

bool Arguments::boolean(const std::string& name, bool fallback) const {
  // The fallback covers an absent or null argument; a value of another kind, such as the text
  // "true", still fails.
  if (!has(name))
    return fallback;
  const Json& value = values_.at(name);
  if (!value.is_boolean())
    fail("Argument " + name + " must be true or false");
  return value.get<bool>();
}

std::vector<std::string> Arguments::textList(const std::string& name) const {
  const Json& value = required(name);
  if (!value.is_array() || !holdsOnlyTexts(value))
    fail("Argument " + name + " must be a list of texts");
  return value.get<std::vector<std::string>>();
}

const Json& Arguments::value(const std::string& name) const {
  return required(name);
}

}  // namespace kestrova::app
