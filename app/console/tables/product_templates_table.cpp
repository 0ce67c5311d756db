// product-attributes.* and product-templates.*: reusable attributes, templates and the creation of
// variant products from a template (creation-input, prepare, commit).
#include "app/console/console_error.h"
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/product_templates.h"

namespace kestrova::app {
namespace {

// Publishes two ModuleTables, one for reusable product attributes and one for product templates.
// The readers at the top turn console arguments into domain inputs, and the operations pass these
// on together with the transaction and, for writes, the services of the call. Create and update of
// a kind share one reader and one save function, where an empty id means create. Products are made
// from a template by naming the template, its revision and the chosen value ids; prepare and
// commit read this selection in the same way, but only commit is a write.
std::vector<int64_t> readIds(const Arguments& args, const std::string& name) {
  std::vector<int64_t> ids;
  // An absent argument gives an empty list and not an error. Callers that need the ids rely on the
  // argument being declared as required.
  if (!args.has(name))
    return ids;
  for (const std::string& text : args.textList(name)) {
    const std::optional<int64_t> id = digitsId(text);
    // One bad entry rejects the whole list, so no caller goes on with part of the ids.
    if (!id)
      throw ConsoleError("console.invalid_argument", "Argument " + name + " must be a list of ids");
    ids.push_back(*id);
  }
  return ids;
}

// Pairs values with valueKeys by position. With the values S, M, L and the keys k1 and an empty
// text, S gets the key k1, M gets none because its key is empty, and L gets none because the keys
// have run out.
ProductAttributeInput readAttribute(const Arguments& args) {
  ProductAttributeInput input;
  input.name = args.text("name");
  const std::vector<std::string> values = args.textList("values");
  const std::vector<std::string> keys =
      args.has("valueKeys") ? args.textList("valueKeys") : std::vector<std::string>();
  for (size_t i = 0; i < values.size(); ++i) {
    // The length check must come first, since keys may be shorter than values and is empty when
    // valueKeys is not given.
    const bool keyed = i < keys.size() && !keys[i].empty();
    input.values.push_back({keyed ? std::optional<std::string>(keys[i]) : std::nullopt, values[i]});
  }
  input.revision = args.optionalText("revision");
  return input;
}

// Builds the same input for create and update. Nothing is taken from the stored template, so what
// a caller leaves out arrives as an empty optional, an empty list or, for trackInventory, true.
ProductTemplateInput readTemplate(const Arguments& args) {
  ProductTemplateInput input;
  input.name = args.text("name");
  input.sku = args.optionalText("sku");
  input.categoryId = args.optionalInteger("categoryId");
  input.sellingUnitId = args.optionalInteger("sellingUnitId");
  input.trackInventory = args.boolean("trackInventory", true);
  input.attributeIds = readIds(args, "attributeIds");
  // No entry is dropped or refused here. A key that is not an id becomes product 0 and a missing
  // price becomes an empty text, so both still reach saveProductTemplate as rows.
  for (const KeyedEntry& entry : keyedEntries(args, "prices"))
    input.prices.push_back({digitsId(entry.key).value_or(0), entry.value.value_or("")});
  input.revision = args.optionalText("revision");
  return input;
}

// The members are filled by position: template id, revision, value ids. The revision is read as
// plain text and not as an optional, in line with the selection arguments that require it.
TemplateCreationSelection readSelection(const Arguments& args) {
  return {args.integer("id"), args.text("revision"), readIds(args, "valueIds")};
}

}  // namespace

ModuleTable productAttributesTable() {
  constexpr const char* kKey = "product-attributes";
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "stock";
  resource.fields = {internal(readOnly(field("id", FieldKind::Integer))),
                     required(field("name", FieldKind::Text)),
                     required(field("values", FieldKind::TextList)),
                     field("valueKeys", FieldKind::TextList), field("revision", FieldKind::Text)};
  resource.listColumns = {"name"};
  std::vector<ArgumentDefinition> writable(resource.fields.begin() + 1, resource.fields.end());
  std::vector<ArgumentDefinition> update = writable;
  update.insert(update.begin(), required(reference("id", kKey)));
  const std::vector<ArgumentDefinition> byId = {required(reference("id", kKey))};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      archivableListOperation(kKey, getProductAttributes),
      catalogOperation(kKey, "get", "view", OperationKind::Read, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return getProductAttribute(call.transaction, args.integer("id"));
                       }),
      catalogOperation(kKey, "create", "create", OperationKind::Write, writable,
                       [](const Arguments& args, const OperationCall& call) {
                         return saveProductAttribute(call.transaction, call.services, std::nullopt,
                                                     readAttribute(args));
                       }),
      catalogOperation(kKey, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         return saveProductAttribute(call.transaction, call.services,
                                                     args.integer("id"), readAttribute(args));
                       }),
      catalogOperation(kKey, "delete", "delete", OperationKind::Write, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return archiveProductSetup(call.transaction, call.services,
                                                    "product-attributes", args.integer("id"));
                       }),
  };
  return table;
}

ModuleTable productTemplatesTable() {
  constexpr const char* kKey = "product-templates";
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "stock";
  resource.fields = {internal(readOnly(field("id", FieldKind::Integer))),
                     required(field("name", FieldKind::Text)),
                     field("sku", FieldKind::Text),
                     reference("categoryId", "categories"),
                     required(reference("sellingUnitId", "units")),
                     field("trackInventory", FieldKind::Boolean),
                     required(field("attributeIds", FieldKind::TextList)),
                     field("prices", FieldKind::TextList),
                     field("revision", FieldKind::Text)};
  resource.listColumns = {"name", "sku"};
  resource.actions = {"creation-input", "prepare", "commit"};
  std::vector<ArgumentDefinition> writable(resource.fields.begin() + 1, resource.fields.end());
  std::vector<ArgumentDefinition> update = writable;
  update.insert(update.begin(), required(reference("id", kKey)));
  const std::vector<ArgumentDefinition> byId = {required(reference("id", kKey))};
  const std::vector<ArgumentDefinition> selection = {
      required(reference("id", kKey)), required(field("revision", FieldKind::Text)),
      required(field("valueIds", FieldKind::TextList))};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      archivableListOperation(kKey, getProductTemplates),
      catalogOperation(kKey, "get", "view", OperationKind::Read, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return getProductTemplateValues(call.transaction, args.integer("id"));
                       }),
      catalogOperation(kKey, "creation-input", "view", OperationKind::Read, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return loadTemplateCreationInput(call.transaction, args.integer("id"));
                       }),
      catalogOperation(kKey, "prepare", "view", OperationKind::Read, selection,
                       [](const Arguments& args, const OperationCall& call) {
                         return Json(
                             prepareTemplateProducts(call.transaction, readSelection(args)));
                       }),
      catalogOperation(kKey, "commit", "create", OperationKind::Write, selection,
                       [](const Arguments& args, const OperationCall& call) {
                         return Json(commitTemplateProducts(call.transaction, call.services,
                                                            readSelection(args)));
                       }),
      catalogOperation(kKey, "create", "create", OperationKind::Write, writable,
                       [](const Arguments& args, const OperationCall& call) {
                         return saveProductTemplate(call.transaction, call.services, std::nullopt,
                                                    readTemplate(args));
                       }),
      catalogOperation(kKey, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         return saveProductTemplate(call.transaction, call.services,
                                                    args.integer("id"), readTemplate(args));
                       }),
      catalogOperation(kKey, "delete", "delete", OperationKind::Write, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return archiveProductSetup(call.transaction, call.services,
                                                    "product-templates", args.integer("id"));
                       }),
  };
  return table;
}

}  // namespace kestrova::app
