/*
 * Builds field definitions and turns them, and whole resources, into JSON or filtered lists. The
 * builders nest: field makes the base, choice and reference add their detail to it, and required
 * and readOnly set a flag on whatever they receive. describeResource calls describeField for each
 * field, which names the kind through fieldKindName.
 */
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

// Returns the first match in declaration order. The pointer refers into fields and becomes invalid
// if that vector is changed or destroyed.
const FieldDefinition* ResourceDefinition::field(std::string_view name) const {
  for (const FieldDefinition& candidate : fields) {
    if (candidate.name == name)
      return &candidate;
  }
  return nullptr;
}

Json describeField(const FieldDefinition& field) {
  Json entry = {{"name", field.name},
                {"kind", fieldKindName(field.kind)},
                {"required", field.required},
                {"readOnly", field.readOnly}};
  // An empty reference or choice list is left out, so a plain text field prints four members and a
  // choice field with values prints five.
  if (!field.reference.empty())
    entry["reference"] = field.reference;
  if (!field.choices.empty())
    entry["choices"] = field.choices;
  return entry;
}

Json describeResource(const ResourceDefinition& resource) {
  Json fields = Json::array();
  for (const FieldDefinition& field : resource.fields)
    fields.push_back(describeField(field));
  return {{"key", resource.key},         {"module", resource.module},
          {"fields", std::move(fields)}, {"listColumns", resource.listColumns},
          {"filters", resource.filters}, {"sortKeys", resource.sortKeys},
          {"actions", resource.actions}};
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
