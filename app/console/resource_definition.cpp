#include "app/console/resource_definition.h"

namespace kestrova::app {

// The returned views refer to string literals, so they stay valid for the whole run of the
// program.
std::string_view fieldKindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
      return "text";
    case FieldKind::Integer:
      return "integer";
    case FieldKind::Number:
      return "number";
    case FieldKind::Boolean:
      return "boolean";
    case FieldKind::Date:
      return "date";
    case FieldKind::Currency:
      return "currency";
    case FieldKind::Choice:
      return "choice";
    case FieldKind::Reference:
      return "reference";
    case FieldKind::LocalizedNames:
      return "localized-names";
    case FieldKind::TextList:
      return "text-list";
    case FieldKind::Records:
      return "records";
    case FieldKind::Object:
      return "object";
  }
  // Reached only by a value outside the listed kinds, so that every path returns.
  return "text";
}

std::string_view displayName(const FieldDefinition& field) {
  switch (field.display) {
    case Display::Money:
      return "money";
    case Display::Quantity:
      return "quantity";
    case Display::Rate:
      return "rate";
    case Display::Instant:
      return "instant";
    case Display::Status:
      return "status";
    case Display::Internal:
      return "internal";
    case Display::Automatic:
      break;
  }
  switch (field.kind) {
    case FieldKind::Boolean:
      return "flag";
    case FieldKind::Choice:
      return "enum";
    case FieldKind::LocalizedNames:
      return "localized-name";
    case FieldKind::Records:
      return "lines";
    case FieldKind::Text:
      return field.referenceMember.empty() ? "text" : "reference";
    default:
      return fieldKindName(field.kind);
  }
}

FieldDefinition field(std::string name, FieldKind kind) {
  FieldDefinition definition;
  definition.name = std::move(name);
  definition.kind = kind;
  return definition;
}

FieldDefinition choice(std::string name, std::vector<std::string> choices) {
  FieldDefinition definition = field(std::move(name), FieldKind::Choice);
  definition.choices = std::move(choices);
  return definition;
}

FieldDefinition reference(std::string name, std::string resourceKey) {
  FieldDefinition definition = field(std::move(name), FieldKind::Reference);
  definition.reference = std::move(resourceKey);
  return definition;
}

FieldDefinition syncReference(std::string name, std::string resourceKey) {
  FieldDefinition definition = field(std::move(name), FieldKind::Text);
  definition.reference = std::move(resourceKey);
  definition.referenceMember = "syncId";
  return definition;
}

// Takes the definition by value and returns the changed copy, so a definition passed by name keeps
// its own flag. required(readOnly(x)) sets both flags.
FieldDefinition required(FieldDefinition field) {
  field.required = true;
  return field;
}

FieldDefinition readOnly(FieldDefinition field) {
  field.readOnly = true;
  return field;
}

FieldDefinition money(FieldDefinition field, std::string currencyField) {
  field.display = Display::Money;
  field.currencyField = std::move(currencyField);
  return field;
}

FieldDefinition moneyMinor(FieldDefinition field, std::string currencyField) {
  field = money(std::move(field), std::move(currencyField));
  field.minorUnits = true;
  return field;
}

FieldDefinition quantity(FieldDefinition field) {
  field.display = Display::Quantity;
  return field;
}

FieldDefinition rate(FieldDefinition field) {
  field.display = Display::Rate;
  return field;
}

FieldDefinition instant(FieldDefinition field) {
  field.display = Display::Instant;
  return field;
}

FieldDefinition status(FieldDefinition field, std::vector<std::string> states) {
  field.display = Display::Status;
  field.choices = std::move(states);
  return field;
}

FieldDefinition internal(FieldDefinition field) {
  field.display = Display::Internal;
  field.inForm = false;
  field.inRecord = false;
  return field;
}

FieldDefinition withDefault(FieldDefinition field, Json value) {
  field.defaultValue = std::move(value);
  return field;
}

FieldDefinition lines(FieldDefinition field, std::vector<FieldDefinition> rowFields) {
  field.lineFields = std::move(rowFields);
  return field;
}

FieldDefinition fromRow(FieldDefinition field, std::string rowKey) {
  field.rowKey = std::move(rowKey);
  return field;
}

FieldDefinition recordOnly(FieldDefinition field) {
  field.inForm = false;
  return field;
}

FieldDefinition labelled(FieldDefinition field, std::string labelKey) {
  field.labelKey = std::move(labelKey);
  return field;
}

FieldDefinition ownChoiceTexts(FieldDefinition field) {
  field.choicePrefix = "choice." + field.name + ".";
  return field;
}

// Returns the first match in declaration order. The pointer refers into fields and becomes invalid
// if that vector is changed or destroyed.
const FieldDefinition* ResourceDefinition::field(std::string_view name) const {
  for (const FieldDefinition& candidate : fields) {
    if (candidate.name == name)
      return &candidate;
  }
  return nullptr;
}

namespace {

std::string fieldLabelKey(const FieldDefinition& field) {
  return field.labelKey.empty() ? "field." + field.name : field.labelKey;
}

// Choices and states share their texts across resources ("cash" reads the same everywhere)
// unless the field has texts of its own.
std::string choiceLabelKey(const FieldDefinition& field, const std::string& value) {
  return (field.choicePrefix.empty() ? std::string("choice.") : field.choicePrefix) + value;
}

std::string actionLabelKey(const std::string& action) {
  return "action." + action;
}

// The name field when the table names none: the first of the usual naming fields it has.
std::string guessedNameField(const ResourceDefinition& resource) {
  for (const char* candidate : {"names", "name", "label", "number", "code", "paymentNumber"}) {
    if (resource.field(candidate) != nullptr)
      return candidate;
  }
  return {};
}

void collectFieldKeys(const FieldDefinition& field, std::vector<std::string>& keys) {
  keys.push_back(fieldLabelKey(field));
  for (const std::string& value : field.choices)
    keys.push_back(choiceLabelKey(field, value));
  for (const FieldDefinition& child : field.lineFields)
    collectFieldKeys(child, keys);
}

}  // namespace

Json describeField(const FieldDefinition& field) {
  Json entry = {{"name", field.name},
                {"kind", fieldKindName(field.kind)},
                {"required", field.required},
                {"readOnly", field.readOnly},
                {"display", displayName(field)},
                {"labelKey", fieldLabelKey(field)},
                {"inForm", field.inForm && !field.readOnly},
                {"inRecord", field.inRecord}};
  if (!field.reference.empty())
    entry["reference"] = field.reference;
  if (!field.referenceMember.empty())
    entry["referenceMember"] = field.referenceMember;
  if (!field.choices.empty()) {
    entry["choices"] = field.choices;
    Json labels = Json::object();
    for (const std::string& value : field.choices)
      labels[value] = choiceLabelKey(field, value);
    entry["choiceLabelKeys"] = std::move(labels);
  }
  if (field.display == Display::Money) {
    entry["currencyField"] = field.currencyField;
    entry["minorUnits"] = field.minorUnits;
  }
  if (!field.defaultValue.is_null())
    entry["default"] = field.defaultValue;
  if (!field.lineFields.empty()) {
    Json children = Json::array();
    for (const FieldDefinition& child : field.lineFields)
      children.push_back(describeField(child));
    entry["lineFields"] = std::move(children);
  }
  if (!field.rowKey.empty())
    entry["rowKey"] = field.rowKey;
  return entry;
}

std::vector<std::string> labelKeys(const ResourceDefinition& resource) {
  std::vector<std::string> keys = {resource.labelKey.empty() ? "resource." + resource.key
                                                             : resource.labelKey};
  for (const FieldDefinition& field : resource.fields)
    collectFieldKeys(field, keys);
  for (const std::string& action : resource.actions)
    keys.push_back(actionLabelKey(action));
  return keys;
}

Json describeResource(const ResourceDefinition& resource) {
  Json fields = Json::array();
  for (const FieldDefinition& field : resource.fields)
    fields.push_back(describeField(field));
  Json actionDetails = Json::array();
  for (const std::string& action : resource.actions) {
    const ActionPresentation* shown = nullptr;
    for (const ActionPresentation& candidate : resource.actionPresentation) {
      if (candidate.name == action)
        shown = &candidate;
    }
    actionDetails.push_back({{"name", action},
                             {"labelKey", actionLabelKey(action)},
                             {"onRecord", shown != nullptr && shown->onRecord},
                             {"confirm", shown != nullptr && shown->confirm}});
  }
  return {
      {"key", resource.key},
      {"module", resource.module},
      {"labelKey", resource.labelKey.empty() ? "resource." + resource.key : resource.labelKey},
      {"nameField", resource.nameField.empty() ? guessedNameField(resource) : resource.nameField},
      {"screen", resource.screen.empty() ? "generated" : resource.screen},
      {"fields", std::move(fields)},
      {"listColumns", resource.listColumns},
      {"filters", resource.filters},
      {"sortKeys", resource.sortKeys},
      {"actions", resource.actions},
      {"actionDetails", std::move(actionDetails)}};
}

// Returns copies that keep each field's required flag and order, so the result can serve directly
// as an operation's argument definitions.
std::vector<FieldDefinition> writableFields(const ResourceDefinition& resource) {
  std::vector<FieldDefinition> writable;
  for (const FieldDefinition& field : resource.fields) {
    if (!field.readOnly)
      writable.push_back(field);
  }
  return writable;
}

}  // namespace kestrova::app
