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

// How a person sees and enters a field (describe's "display"). Automatic follows the field's kind:
// boolean -> flag, choice -> enum, reference, date, currency, localized-names -> localized-name,
// records -> lines, and the others as their kind's name.
enum class Display {
  Automatic,
  Money,     // an amount in currency units at its currency's precision (currencyField, minorUnits)
  Quantity,  // a decimal count in the product's unit; typed text is kept as typed
  Rate,      // an exchange rate or ratio as decimal text
  Instant,   // a moment (ISO 8601 text) shown as the local date and time
  Status,    // a labelled badge: choices name the states, an integer field's code indexes them
  Internal,  // never shown to a person (internal ids, sync ids, storage keys)
};

struct FieldDefinition {
  std::string name;
  FieldKind kind = FieldKind::Text;
  bool required = false;  // a create must give it
  std::string reference;  // Reference: the resource key it points to
  // A text field that names a record of `reference` by another member than its id ("syncId"):
  // shown and picked as a reference, the member's value handed over.
  std::string referenceMember;
  std::vector<std::string> choices;  // Choice and Status: the values (or the codes' names)
  bool readOnly = false;             // shown, never written by the user

  // Presentation: data for the generated screens; every member has a default so that a table
  // that sets none of them still describes a usable field.
  Display display = Display::Automatic;
  std::string labelKey;  // the catalogue key of its label; empty means "field.<name>"
  // The prefix of its choices' label keys; empty means "choice." (shared by every field). A field
  // whose values read differently elsewhere ("credit" as a payment type, not a balance side) has
  // its own ("choice.paymentType.").
  std::string choicePrefix;
  std::string currencyField;  // Money: the field holding its currency; empty: the base currency
  bool minorUnits = false;    // Money: the value is integer storage units (ten-thousandths)
  Json defaultValue;          // what the domain applies when the field is not given; null: none
  std::vector<FieldDefinition> lineFields;  // Records: the fields of one row
  std::string rowKey;    // the member of list rows and records holding it, when not `name`
  bool inForm = true;    // offered in the create and edit forms (read-only fields never are)
  bool inRecord = true;  // shown on the record screen
};

// What describe prints as "display" for the field.
std::string_view displayName(const FieldDefinition& field);

// Builders that keep the tables short: required(field("rate", FieldKind::Number)),
// readOnly(choice("kind", {"cash", "bank"})), reference("parentAccountId", "chart-of-accounts").
FieldDefinition field(std::string name, FieldKind kind);
FieldDefinition choice(std::string name, std::vector<std::string> choices);
FieldDefinition reference(std::string name, std::string resourceKey);
// A text field holding a record's sync id: syncReference("accountSyncId", "chart-of-accounts").
FieldDefinition syncReference(std::string name, std::string resourceKey);
FieldDefinition required(FieldDefinition field);
FieldDefinition readOnly(FieldDefinition field);
// Presentation builders: money(field("amount", FieldKind::Text), "currency"),
// internal(readOnly(field("syncId", FieldKind::Text))), withDefault(field(...), true).
FieldDefinition money(FieldDefinition field, std::string currencyField = {});
FieldDefinition moneyMinor(FieldDefinition field, std::string currencyField = {});
FieldDefinition quantity(FieldDefinition field);
FieldDefinition rate(FieldDefinition field);
FieldDefinition instant(FieldDefinition field);
FieldDefinition status(FieldDefinition field, std::vector<std::string> states);
FieldDefinition internal(FieldDefinition field);
FieldDefinition withDefault(FieldDefinition field, Json value);
FieldDefinition lines(FieldDefinition field, std::vector<FieldDefinition> rowFields);
FieldDefinition fromRow(FieldDefinition field, std::string rowKey);
FieldDefinition recordOnly(FieldDefinition field);  // on the record screen, not in forms
FieldDefinition labelled(FieldDefinition field, std::string labelKey);
FieldDefinition ownChoiceTexts(FieldDefinition field);  // choice keys "choice.<name>.<value>"

// How a record offers one of the resource's actions.
struct ActionPresentation {
  std::string name;      // the action ("submit")
  bool onRecord = true;  // a button on the record screen
  bool confirm = false;  // asks the person before it runs (it cannot be undone)
};

struct ResourceDefinition {
  std::string key;     // "exchange-rates"
  std::string module;  // "treasury"
  std::vector<FieldDefinition> fields;
  std::vector<std::string> listColumns;  // field names, in display order
  std::vector<std::string> filters;      // argument names the list accepts as filters
  std::vector<std::string> sortKeys;     // values the list's "sort" argument accepts
  std::vector<std::string> actions;      // named operations beyond list/get/create/update/delete

  // Presentation (defaults keep a table that sets none of it usable).
  std::string labelKey;   // empty means "resource.<key>"
  std::string nameField;  // the field naming a record in pickers and titles; empty: guessed
  std::string screen;     // the hand-written screen that edits it ("document"); empty: generated
  // The actions a record offers as buttons, and which ask first. An action not named here is not
  // offered on a record (lookups such as "choices" serve the screens themselves).
  std::vector<ActionPresentation> actionPresentation;

  // The field of that name, or nullptr.
  const FieldDefinition* field(std::string_view name) const;
};

// The fields that callers may write (every field but the read-only ones), in order.
std::vector<FieldDefinition> writableFields(const ResourceDefinition& resource);

// {"name", "kind", "required", "readOnly", "display", "labelKey", "inForm", "inRecord"} and,
// where set, "reference", "choices", "choiceLabelKeys", "currencyField", "minorUnits", "default",
// "lineFields" and "rowKey".
Json describeField(const FieldDefinition& field);
// Every catalogue key the definition's describe names (resource, fields, lines, actions, choices).
std::vector<std::string> labelKeys(const ResourceDefinition& resource);
// The definition as a JSON object (what `kestrova app --describe` prints), with "labelKey",
// "nameField", "screen" and "actionDetails" ({name, labelKey, onRecord, confirm} per action).
Json describeResource(const ResourceDefinition& resource);

}  // namespace kestrova::app
