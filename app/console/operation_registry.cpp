#include "app/console/operation_registry.h"

#include <set>
#include <stdexcept>

namespace kestrova::app {
namespace {

void refuse(const std::string& what) {
  throw std::logic_error("Operation table: " + what);
}

void checkTable(const ModuleTable& table) {
  const ResourceDefinition& resource = table.resource;
  if (resource.key.empty())
    refuse("a resource without a key");
  for (const OperationDefinition& operation : table.operations) {
    if (operation.name.rfind(resource.key + ".", 0) != 0)
      refuse(operation.name + " is not an operation of " + resource.key);
    if (operation.permission.empty())
      refuse(operation.name + " names no permission");
    if (!operation.run)
      refuse(operation.name + " has nothing to run");
  }
  for (const std::string& column : resource.listColumns) {
    if (resource.field(column) == nullptr)
      refuse(resource.key + " lists " + column + ", which is not one of its fields");
  }
  // Presentation names fields and actions; a misspelt one would show a blank or a missing button.
  const auto checkMoney = [&](const FieldDefinition& money, const FieldDefinition* row) {
    if (money.display != Display::Money || money.currencyField.empty())
      return;
    bool inRow = false;
    if (row != nullptr) {
      for (const FieldDefinition& sibling : row->lineFields)
        inRow = inRow || sibling.name == money.currencyField;
    }
    if (!inRow && resource.field(money.currencyField) == nullptr)
      refuse(resource.key + "." + money.name + " takes its currency from " + money.currencyField +
             ", which is not one of its fields");
  };
  for (const FieldDefinition& shown : resource.fields) {
    checkMoney(shown, nullptr);
    for (const FieldDefinition& child : shown.lineFields)
      checkMoney(child, &shown);
    if (shown.display == Display::Status && shown.choices.empty())
      refuse(resource.key + "." + shown.name + " is a status without its states");
  }
  if (!resource.nameField.empty() && resource.field(resource.nameField) == nullptr)
    refuse(resource.key + " names its records by " + resource.nameField +
           ", which is not one of its fields");
  for (const ActionPresentation& shown : resource.actionPresentation) {
    bool offered = false;
    for (const std::string& action : resource.actions)
      offered = offered || action == shown.name;
    if (!offered)
      refuse(resource.key + " presents " + shown.name + ", which is not one of its actions");
  }
  for (const std::string& action : resource.actions) {
    const std::string name = resource.key + "." + action;
    bool found = false;
    for (const OperationDefinition& operation : table.operations)
      found = found || operation.name == name;
    if (!found)
      refuse(resource.key + " offers " + action + " without an operation " + name);
  }
}

}  // namespace

void OperationRegistry::add(ModuleTable table) {
  checkTable(table);
  // Copied because the table is moved into the map at the end, while the key is still needed for
  // the index entries.
  const std::string key = table.resource.key;
  if (tables_.count(key) != 0)
    refuse(key + " is registered twice");
  // Catches a name repeated within this table, which operations_ cannot show because nothing has
  // been inserted yet. Finishing all checks before the first insertion means a refused table
  // leaves the registry unchanged.
  std::set<std::string> names;
  for (const OperationDefinition& operation : table.operations) {
    if (operations_.count(operation.name) != 0 || !names.insert(operation.name).second)
      refuse(operation.name + " is registered twice");
  }
  for (size_t index = 0; index < table.operations.size(); ++index)
    operations_.emplace(table.operations[index].name, std::make_pair(key, index));
  tables_.emplace(key, std::move(table));
}

const OperationDefinition* OperationRegistry::find(const std::string& name) const {
  const auto found = operations_.find(name);
  if (found == operations_.end())
    return nullptr;
  // The pointer leads into a table held by a map node, and adding further tables does not move
  // existing nodes, so it stays valid as long as the registry does.
  return &tables_.at(found->second.first).operations[found->second.second];
}

const ResourceDefinition* OperationRegistry::resource(const std::string& key) const {
  const auto found = tables_.find(key);
  return found == tables_.end() ? nullptr : &found->second.resource;
}

std::vector<const OperationDefinition*> OperationRegistry::operations() const {
  std::vector<const OperationDefinition*> all;
  for (const auto& [name, place] : operations_)
    all.push_back(&tables_.at(place.first).operations[place.second]);
  return all;
}

std::optional<Json> OperationRegistry::describe(const std::string& key) const {
  const auto found = tables_.find(key);
  if (found == tables_.end())
    return std::nullopt;
  Json described = describeResource(found->second.resource);
  Json operations = Json::array();
  for (const OperationDefinition& operation : found->second.operations) {
    Json arguments = Json::array();
    for (const ArgumentDefinition& argument : operation.arguments) {
      Json entry = describeField(argument);
      entry.erase("readOnly");
      arguments.push_back(std::move(entry));
    }
    operations.push_back({{"name", operation.name},
                          {"permission", operation.permission},
                          {"kind", operation.kind != OperationKind::Read ? "write" : "read"},
                          {"arguments", std::move(arguments)}});
  }
  described["operations"] = std::move(operations);
  return described;
}

std::vector<std::string> OperationRegistry::resourceKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, table] : tables_)
    keys.push_back(key);
  return keys;
}

void OperationRegistry::addErrorTexts(ErrorTextSource source) {
  errorTexts_.push_back(std::move(source));
}

std::string OperationRegistry::errorMessage(const AppError& error, std::string_view locale) const {
  if (locale == "en")
    return error.userMessage();
  if (std::optional<std::string> text = consoleErrorText(error, locale))
    return *text;
  for (const ErrorTextSource& source : errorTexts_) {
    if (std::optional<std::string> text = source(error, locale))
      return *text;
  }
  return error.userMessage();
}

}  // namespace kestrova::app
