// What the catalogue's console tables share: the translation of catalogue failures, the building
// of an operation from its manifest action, and the reading of the "<key>:<value>" entries that
// carry prices on the command line ("12:9.50" is 9.50 on list or product 12; "12:" removes it).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/console/operation_table.h"

namespace kestrova::app {

std::optional<ConsoleFailure> translateCatalogError(const std::exception& error);

// An operation "<resource>.<name>" needing the manifest's permission for action.
OperationDefinition catalogOperation(
    const std::string& resource, const std::string& name, const std::string& action,
    OperationKind kind, std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&)> run);

struct KeyedEntry {
  std::string key;
  std::optional<std::string> value;  // nullopt when nothing follows the ":"
};
// Each text split at its last ":"; a text without one fails console.invalid_argument
// ("Argument <name> must be entries of the form key:value").
std::vector<KeyedEntry> keyedEntries(const Arguments& args, const std::string& name);

// {"rows": rows, "hasMore": hasMore}
Json pageJson(const std::vector<Json>& rows, bool hasMore);

// The argument as an id when it is all digits, else nullopt.
std::optional<int64_t> digitsId(const std::string& text);

}  // namespace kestrova::app
