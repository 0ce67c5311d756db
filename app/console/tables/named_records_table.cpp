// units.* and destinations.*: records that are localised names only.
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/named_records.h"

namespace kestrova::app {
namespace {

ModuleTable namedTable(NamedRecordKind kind, const std::string& key, const std::string& module,
                       const std::string& namesField, const std::string& notFound) {
  ResourceDefinition resource;
  resource.key = key;
  resource.module = module;
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(field(namesField, FieldKind::LocalizedNames)),
      readOnly(instant(field("archivedAt", FieldKind::Text))),
  };
  resource.listColumns = {namesField};
  resource.filters = {"search", "includeArchived"};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      catalogOperation(
          key, "list", "view", OperationKind::Read,
          {field("search", FieldKind::Text), field("includeArchived", FieldKind::Boolean)},
          [kind](const Arguments& args, const OperationCall& call) {
            return Json(getNamedRecords(call.transaction, kind,
                                        {args.optionalText("search").value_or(""),
                                         args.boolean("includeArchived", false)}));
          }),
      catalogOperation(key, "get", "view", OperationKind::Read, {required(reference("id", key))},
                       [kind, notFound](const Arguments& args, const OperationCall& call) {
                         const auto record =
                             findNamedRecord(call.transaction, kind, args.integer("id"));
                         if (!record)
                           throw CatalogError(notFound);
                         return *record;
                       }),
      catalogOperation(key, "create", "create", OperationKind::Write,
                       {required(field(namesField, FieldKind::LocalizedNames))},
                       [kind, namesField](const Arguments& args, const OperationCall& call) {
                         return createNamedRecord(call.transaction, call.services, kind,
                                                  args.value(namesField));
                       }),
      catalogOperation(
          key, "update", "update", OperationKind::Write,
          {required(reference("id", key)), required(field(namesField, FieldKind::LocalizedNames))},
          [kind, namesField](const Arguments& args, const OperationCall& call) {
            return updateNamedRecord(call.transaction, call.services, kind, args.integer("id"),
                                     args.value(namesField));
          }),
      catalogOperation(
          key, "delete", "delete", OperationKind::Write, {required(reference("id", key))},
          [kind](const Arguments& args, const OperationCall& call) {
            return archiveNamedRecord(call.transaction, call.services, kind, args.integer("id"));
          }),
  };
  return table;
}

}  // namespace

// Adds labels, which answers one display text per requested unit in a given locale.
ModuleTable unitsTable() {
  ModuleTable table =
      namedTable(NamedRecordKind::Unit, "units", "stock", "names", "Unit not found");
  table.operations.push_back(catalogOperation(
      "units", "labels", "view", OperationKind::Read,
      {required(field("ids", FieldKind::TextList)), field("locale", FieldKind::Text)},
      [](const Arguments& args, const OperationCall& call) {
        const std::string locale = args.optionalText("locale").value_or("en");
        Json labels = Json::array();
        // Labels come back in the order of the ids, and a repeated id gives a repeated entry. An
        // empty list gives an empty array. An id that digitsId does not accept fails the whole
        // call, so there is never a partial answer.
        for (const std::string& text : args.textList("ids")) {
          const std::optional<int64_t> id = digitsId(text);
          if (!id)
            throw CatalogError("Unit not found");
          labels.push_back({{"id", *id}, {"label", getUnitLabel(call.transaction, *id, locale)}});
        }
        return labels;
      }));
  // The action is added to the resource by hand because the resource was already filled in by
  // namedTable; the operation and its action name have to be kept in step.
  table.resource.actions.push_back("labels");
  return table;
}

// Destinations keep their localised names under "name", where units use "names", so callers must
// send that argument to create or update one.
ModuleTable destinationsTable() {
  return namedTable(NamedRecordKind::Destination, "destinations", "settings", "name",
                    "Destination not found");
}

}  // namespace kestrova::app
