// categories.*: the product category tree.
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/categories.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "categories";

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "stock";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(field("name", FieldKind::Text)),
      reference("parentCategoryId", kKey),
      field("description", FieldKind::Text),
      field("color", FieldKind::Text),
      readOnly(instant(field("archivedAt", FieldKind::Text))),
  };
  resource.listColumns = {"name", "parentCategoryId", "color"};
  resource.filters = {"includeArchived"};
  return resource;
}

// Builds the complete input for both create and update. With a stored record, an argument that was
// not given takes the stored value, so an update may name just the fields it changes; with
// nullopt, as create passes, the fallback is empty text or no parent.
CategoryInput readInput(const Arguments& args, const std::optional<Json>& stored) {
  auto storedText = [&](const char* name) {
    return stored && (*stored)[name].is_string() ? (*stored)[name].get<std::string>()
                                                 : std::string();
  };
  CategoryInput input;
  input.name = args.optionalText("name").value_or(storedText("name"));
  // Here has() decides, not the value: once the argument is given, the result of optionalInteger
  // is taken even when it is nullopt, and the stored parent is not consulted.
  input.parentCategoryId =
      args.has("parentCategoryId")
          ? args.optionalInteger("parentCategoryId")
          : (stored && (*stored)["parentCategoryId"].is_number_integer()
                 ? std::optional<int64_t>((*stored)["parentCategoryId"].get<int64_t>())
                 : std::nullopt);
  input.description = args.optionalText("description").value_or(storedText("description"));
  // When color is not given the fallback is a string, so a stored null colour is passed on as
  // empty text and not as nullopt.
  input.color = args.has("color") ? args.optionalText("color")
                                  : std::optional<std::string>(storedText("color"));
  return input;
}

}  // namespace

ModuleTable categoriesTable() {
  const ResourceDefinition resource = definition();
  const std::vector<ArgumentDefinition> writable = writableFields(resource);
  std::vector<ArgumentDefinition> update = writable;
  update.front().required = false;
  update.insert(update.begin(), required(reference("id", kKey)));

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      archivableListOperation(kKey, getCategories),
      getByIdOperation(kKey, findCategory, "Category not found"),
      catalogOperation(kKey, "create", "create", OperationKind::Write, writable,
                       [](const Arguments& args, const OperationCall& call) {
                         return createCategory(call.transaction, call.services,
                                               readInput(args, std::nullopt));
                       }),
      catalogOperation(kKey, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         const int64_t id = args.integer("id");
                         return updateCategory(call.transaction, call.services, id,
                                               readInput(args, findCategory(call.transaction, id)));
                       }),
      catalogOperation(
          kKey, "delete", "delete", OperationKind::Write, {required(reference("id", kKey))},
          [](const Arguments& args, const OperationCall& call) {
            return archiveCategory(call.transaction, call.services, args.integer("id"));
          }),
  };
  return table;
}

}  // namespace kestrova::app
