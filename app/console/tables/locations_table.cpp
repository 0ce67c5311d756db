// locations.*: stock locations with their codes, archive and restore.
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/locations.h"

namespace kestrova::app {
namespace {

// Builds the table of operations for stock locations. An operation pairs a name, a permission and
// an argument list with a function that reads the arguments and makes one call into the catalog,
// and what that call returns becomes the answer. Create and update take their fields through
// readInput, so a field added to one is added to both. The reads hand over only the transaction,
// while the four writes pass call.services as well. Errors from any of them go through
// translateCatalogError.
constexpr const char* kKey = "locations";

// Shared by create and update, neither of which requires a field here, so deciding whether the
// given mix of names, name and code is enough is left to createLocation and updateLocation.
LocationInput readInput(const Arguments& args) {
  LocationInput input;
  // The raw value is read only when the caller sent names; otherwise input.names keeps the default
  // of LocationInput, which is how an omitted argument stays apart from one that was sent.
  if (args.has("names"))
    input.names = args.value("names");
  input.name = args.optionalText("name");
  input.code = args.optionalText("code");
  return input;
}

}  // namespace

ModuleTable locationsTable() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "stock";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      field("names", FieldKind::LocalizedNames),
      field("name", FieldKind::Text),
      field("code", FieldKind::Text),
      readOnly(field("isMain", FieldKind::Boolean)),
      readOnly(instant(field("archivedAt", FieldKind::Text))),
  };
  resource.listColumns = {"name", "code", "isMain"};
  resource.filters = {"includeArchived"};
  resource.actions = {"archive", "restore", "suggest-code", "resolve"};
  const std::vector<ArgumentDefinition> writable = {field("names", FieldKind::LocalizedNames),
                                                    field("name", FieldKind::Text),
                                                    field("code", FieldKind::Text)};
  std::vector<ArgumentDefinition> update = writable;
  update.insert(update.begin(), required(reference("id", kKey)));
  const std::vector<ArgumentDefinition> byId = {required(reference("id", kKey))};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      archivableListOperation(kKey, getLocations),
      getByIdOperation(kKey, findLocation, "Location not found"),
      catalogOperation(kKey, "suggest-code", "view", OperationKind::Read,
                       {required(field("name", FieldKind::Text)), reference("id", kKey)},
                       [](const Arguments& args, const OperationCall& call) {
                         return Json{
                             {"code", suggestLocationCode(call.transaction, args.text("name"),
                                                          args.optionalInteger("id"))}};
                       }),
      catalogOperation(kKey, "resolve", "view", OperationKind::Read,
                       {reference("id", kKey), field("forDocument", FieldKind::Boolean),
                        field("stockLocationsEnabled", FieldKind::Boolean)},
                       [](const Arguments& args, const OperationCall& call) {
                         const std::optional<int64_t> id = args.optionalInteger("id");
                         return Json{
                             {"locationId", args.boolean("forDocument", false)
                                                ? resolveDocumentLocationId(
                                                      call.transaction, id,
                                                      args.boolean("stockLocationsEnabled", true))
                                                : resolveStockLocationId(call.transaction, id)}};
                       }),
      catalogOperation(kKey, "create", "create", OperationKind::Write, writable,
                       [](const Arguments& args, const OperationCall& call) {
                         return createLocation(call.transaction, call.services, readInput(args));
                       }),
      catalogOperation(kKey, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         return updateLocation(call.transaction, call.services, args.integer("id"),
                                               readInput(args));
                       }),
      catalogOperation(kKey, "archive", "archive", OperationKind::Write, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return archiveLocation(call.transaction, call.services,
                                                args.integer("id"));
                       }),
      catalogOperation(kKey, "restore", "restore", OperationKind::Write, byId,
                       [](const Arguments& args, const OperationCall& call) {
                         return restoreLocation(call.transaction, call.services,
                                                args.integer("id"));
                       }),
  };
  return table;
}

}  // namespace kestrova::app
