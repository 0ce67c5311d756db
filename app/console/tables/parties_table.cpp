// customers.* and vendors.*: the two roles of the parties table.
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/parties.h"

namespace kestrova::app {
namespace {

Json partyJson(const Party& party) {
  return {
      {"id", party.id},
      {"syncId", party.syncId},
      {"name", party.name},
      {"isCustomer", party.isCustomer},
      {"isVendor", party.isVendor},
      {"phone", party.phone ? Json(*party.phone) : Json()},
      {"defaultPriceListId", party.defaultPriceListId ? Json(*party.defaultPriceListId) : Json()},
      {"defaultCurrency", party.defaultCurrency ? Json(*party.defaultCurrency) : Json()},
      {"archivedAt", party.archivedAt ? Json(*party.archivedAt) : Json()},
      {"createdAt", party.createdAt},
      {"updatedAt", party.updatedAt}};
}

ResourceDefinition definition(const std::string& key, const std::string& module) {
  ResourceDefinition resource;
  resource.key = key;
  resource.module = module;
  resource.fields = {
      readOnly(field("id", FieldKind::Integer)), required(field("name", FieldKind::Text)),
      field("phone", FieldKind::Text),           field("isCustomer", FieldKind::Boolean),
      field("isVendor", FieldKind::Boolean),     reference("defaultPriceListId", "price-lists"),
      field("defaultCurrency", FieldKind::Text), readOnly(field("archivedAt", FieldKind::Text)),
  };
  resource.listColumns = {"name", "phone", "defaultCurrency"};
  resource.filters = {"search", "includeArchived"};
  return resource;
}

PartyInput readInput(const Arguments& args, const std::optional<Party>& stored) {
  PartyInput input;
  input.name = args.optionalText("name").value_or(stored ? stored->name : "");
  input.phone =
      args.has("phone") ? args.optionalText("phone") : (stored ? stored->phone : std::nullopt);
  if (args.has("isCustomer"))
    input.isCustomer = args.boolean("isCustomer", false);
  if (args.has("isVendor"))
    input.isVendor = args.boolean("isVendor", false);
  if (args.has("defaultPriceListId"))
    input.defaultPriceListId = std::optional<int64_t>(args.integer("defaultPriceListId"));
  if (args.has("defaultCurrency"))
    input.defaultCurrency = args.optionalText("defaultCurrency");
  return input;
}

ModuleTable partyTable(PartyRole role, const std::string& key, const std::string& module) {
  const ResourceDefinition resource = definition(key, module);
  const std::vector<ArgumentDefinition> writable = writableFields(resource);
  std::vector<ArgumentDefinition> update = writable;
  update.front().required = false;
  update.insert(update.begin(), required(reference("id", key)));

  ModuleTable table;
  table.resource = resource;
  table.translateError = translateCatalogError;
  table.operations = {
      catalogOperation(key, "list", "view", OperationKind::Read,
                       {field("search", FieldKind::Text), field("page", FieldKind::Integer),
                        field("includeArchived", FieldKind::Boolean)},
                       [role](const Arguments& args, const OperationCall& call) {
                         const PartyPage page =
                             getParties(call.transaction, role,
                                        {args.optionalText("search").value_or(""),
                                         args.optionalInteger("page").value_or(0),
                                         args.boolean("includeArchived", false)});
                         std::vector<Json> rows;
                         for (const Party& party : page.rows)
                           rows.push_back(partyJson(party));
                         return pageJson(rows, page.hasMore);
                       }),
      catalogOperation(key, "get", "view", OperationKind::Read, {required(reference("id", key))},
                       [role](const Arguments& args, const OperationCall& call) {
                         const auto party = findParty(call.transaction, role, args.integer("id"));
                         if (!party)
                           throw CatalogError("Party not found");
                         return partyJson(*party);
                       }),
      catalogOperation(key, "create", "create", OperationKind::Write, writable,
                       [role](const Arguments& args, const OperationCall& call) {
                         return partyJson(createParty(call.transaction, call.services, role,
                                                      readInput(args, std::nullopt)));
                       }),
      catalogOperation(key, "update", "update", OperationKind::Write, update,
                       [role](const Arguments& args, const OperationCall& call) {
                         const int64_t id = args.integer("id");
                         const auto stored = findParty(call.transaction, role, id);
                         return partyJson(updateParty(call.transaction, call.services, role, id,
                                                      readInput(args, stored)));
                       }),
      catalogOperation(key, "delete", "delete", OperationKind::Write,
                       {required(reference("id", key))},
                       [role](const Arguments& args, const OperationCall& call) {
                         return partyJson(archiveParty(call.transaction, call.services, role,
                                                       args.integer("id")));
                       }),
  };
  return table;
}

}  // namespace

ModuleTable customersTable() {
  return partyTable(PartyRole::Customer, "customers", "sales");
}

ModuleTable vendorsTable() {
  return partyTable(PartyRole::Vendor, "vendors", "purchase");
}

}  // namespace kestrova::app
