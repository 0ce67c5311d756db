#include "app/console/tables/catalog_console.h"

#include "app/console/console_error.h"
#include "app/console/tables/domain_call.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {

OperationDefinition catalogOperation(
    const std::string& resource, const std::string& name, const std::string& action,
    OperationKind kind, std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&)> run) {
  return OperationDefinition{resource + "." + name, manifestPermission(resource, action), kind,
                             std::move(arguments), std::move(run)};
}

std::vector<KeyedEntry> keyedEntries(const Arguments& args, const std::string& name) {
  std::vector<KeyedEntry> entries;
  if (!args.has(name))
    return entries;
  for (const std::string& text : args.textList(name)) {
    // The last colon splits, so a key may itself contain colons: "a:b:9.50" gives key "a:b" and
    // value "9.50". A colon at position 0 would leave an empty key, so ":5" is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
      throw ConsoleError("console.invalid_argument",
                         "Argument " + name + " must be entries of the form key:value");
    const std::string value = text.substr(colon + 1);
    entries.push_back(
        {text.substr(0, colon), value.empty() ? std::nullopt : std::optional<std::string>(value)});
  }
  return entries;
}

Json pageJson(const std::vector<Json>& rows, bool hasMore) {
  return {{"rows", rows}, {"hasMore", hasMore}};
}

std::optional<int64_t> digitsId(const std::string& text) {
  // At most 15 digits stay well inside int64_t, so the conversion below cannot overflow. Signs and
  // spaces give nullopt too, while "007" is accepted as 7.
  if (text.empty() || text.size() > 15)
    return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  return std::stoll(text);
}

void failNotFound(const std::string& text) {
  throw CatalogError(text);
}

}  // namespace kestrova::app
