// Reading the members of a row (a JSON object from getAllAsync / getFirstAsync) by column name.
// Rows never promise a member order (the host gives them in order of name), so every read names
// its column. A missing member, or one of another type, fails with DatabaseError naming the column
// rather than guessing. Thread-safe (pure functions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kestrova::app {

std::string textMember(const Json& row, std::string_view column);
int64_t integerMember(const Json& row, std::string_view column);
// nullopt for NULL; otherwise as textMember.
std::optional<std::string> optionalTextMember(const Json& row, std::string_view column);
// nullopt for NULL; otherwise as integerMember.
std::optional<int64_t> optionalIntegerMember(const Json& row, std::string_view column);

}  // namespace kestrova::app
