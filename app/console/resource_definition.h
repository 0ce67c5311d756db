// The definition of one resource as plain data: its fields, what its list shows, filters and sorts
// by, and its named operations. The console checks arguments against it and prints it; screens,
// spreadsheet transfers and the assistant are generated from the same definitions, so it holds
// no functions and no database knowledge. Immutable once built; safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

enum class FieldKind {
  Text,
  Integer,
  Number,
  Boolean,
  Date,            // "YYYY-MM-DD" business date
  Currency,        // three-letter code
  Choice,          // one of the field's choices
  Reference,       // the integer id of a record of the field's reference resource
  LocalizedNames,  // object of locale -> text
  TextList,        // array of texts
  Records,         // array of objects (each read by the operation's own reader)
  Object,          // one object (kept as given)
};

// "text", "integer", ... as printed by describe.
std::string_view fieldKindName(FieldKind kind);

struct FieldDefinition {
  std::string name;
  FieldKind kind = FieldKind::Text;
  bool required = false;             // a create must give it
  std::string reference;             // Reference: the resource key it points to
  std::vector<std::string> choices;  // Choice: the values allowed
  bool readOnly = false;             // shown, never written by the user
};

// Builders that keep the tables short: required(field("rate", FieldKind::Number)),
// readOnly(choice("kind", {"cash", "bank"})), reference("parentAccountId", "chart-of-accounts").
FieldDefinition field(std::string name, FieldKind kind);
FieldDefinition choice(std::string name, std::vector<std::string> choices);
FieldDefinition reference(std::string name, std::string resourceKey);
FieldDefinition required(FieldDefinition field);
FieldDefinition readOnly(FieldDefinition field);

struct ResourceDefinition {
  std::string key;     // "exchange-rates"
  std::string module;  // "treasury"
  std::vector<FieldDefinition> fields;
  std::vector<std::string> listColumns;  // field names, in display order
  std::vector<std::string> filters;      // argument names the list accepts as filters
  std::vector<std::string> sortKeys;     // values the list's "sort" argument accepts
  std::vector<std::string> actions;      // named operations beyond list/get/create/update/delete

  // The field of that name, or nullptr.
  const FieldDefinition* field(std::string_view name) const;
};

// {"name", "kind", "required", "readOnly"} and, where set, "reference" and "choices".
// The fields that callers may write (every field but the read-only ones), in order.
std::vector<FieldDefinition> writableFields(const ResourceDefinition& resource);

Json describeField(const FieldDefinition& field);
// The definition as a JSON object (what `kestrova app --describe` prints).
Json describeResource(const ResourceDefinition& resource);

}  // namespace kestrova::app
