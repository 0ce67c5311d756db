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

// An operation "<resource>.<name>" needing the manifest's permission for action.
OperationDefinition catalogOperation(
    const std::string& resource, const std::string& name, const std::string& action,
    OperationKind kind, std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&)> run);

// "<resource>.list" with the optional argument includeArchived, answering
// list(transaction, includeArchived).
template <typename List>
OperationDefinition archivableListOperation(const std::string& resource, List list) {
  return catalogOperation(
      resource, "list", "view", OperationKind::Read, {field("includeArchived", FieldKind::Boolean)},
      [list](const Arguments& args, const OperationCall& call) {
        return Json(list(call.transaction, args.boolean("includeArchived", false)));
      });
}

// A CatalogError with that text (kept out of this header's includes).
[[noreturn]] void failNotFound(const std::string& text);

// "<resource>.get" by the required argument id: the record find(transaction, id) gives, or a
// catalogue failure with the notFound text when there is none.
template <typename Find>
OperationDefinition getByIdOperation(const std::string& resource, Find find, std::string notFound) {
  return catalogOperation(resource, "get", "view", OperationKind::Read,
                          {required(reference("id", resource))},
                          [find, notFound](const Arguments& args, const OperationCall& call) {
                            const auto record = find(call.transaction, args.integer("id"));
                            if (!record)
                              failNotFound(notFound);
                            return Json(*record);
                          });
}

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
