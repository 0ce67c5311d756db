// The arguments of one console operation: checked against the operation's argument definitions
// before the operation runs, then read by name into the domain's own records.
//
// checkArguments fails with ConsoleError (console.invalid_argument) naming the first argument that
// is missing, of the wrong kind or not taken by the operation:
//   "Missing argument: <name>", "Argument <name> must be <kind>", "Unknown argument: <name>".
// A null value counts as not given. The readers of Arguments fail the same way, so a reader that
// asks for an argument its operation did not declare still gets a clear error, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/console/resource_definition.h"
#include "base/json.h"

namespace kestrova::app {

// An argument an operation takes: a field of its resource, or one of its own (filters, page).
using ArgumentDefinition = FieldDefinition;

void checkArguments(const Json& values, const std::vector<ArgumentDefinition>& arguments);

class Arguments {
 public:
  // values: a JSON object (already checked).
  explicit Arguments(const Json& values) : values_(values) {}

  bool has(const std::string& name) const;  // given and not null
  std::string text(const std::string& name) const;
  std::optional<std::string> optionalText(const std::string& name) const;
  int64_t integer(const std::string& name) const;
  std::optional<int64_t> optionalInteger(const std::string& name) const;
  double number(const std::string& name) const;
  bool boolean(const std::string& name, bool fallback) const;
  std::vector<std::string> textList(const std::string& name) const;
  // The value as given (objects such as localised names); missing fails.
  const Json& value(const std::string& name) const;

 private:
  const Json& required(const std::string& name) const;
  const Json& values_;
};

}  // namespace kestrova::app
