// treasury-items.*: the named income and expense heads a payment may be for instead of a party
// (list, get, create, update, delete = archive), through the payments module's rules.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/treasury_items.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "treasury-items";
const std::vector<std::string> kKinds = {"income", "expense"};

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "treasury";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(field("name", FieldKind::Text)),
      required(choice("kind", kKinds)),
      field("description", FieldKind::Text),
      readOnly(instant(field("archivedAt", FieldKind::Text))),
  };
  resource.listColumns = {"name", "kind", "description"};
  resource.filters = {"kind", "search", "includeArchived"};
  return resource;
}

Json itemJson(const TreasuryItem& item) {
  return {{"id", item.id},
          {"syncId", item.syncId},
          {"name", item.name},
          {"kind", item.kind},
          {"description", item.description},
          {"archivedAt", optionalJson(item.archivedAt)},
          {"createdAt", item.createdAt},
          {"updatedAt", item.updatedAt}};
}

struct ItemWrite {
  std::optional<int64_t> id;  // none: a new item
  TreasuryItemInput input;
};

ItemWrite readWrite(const Arguments& args) {
  return {args.optionalInteger("id"),
          {args.text("name"), args.text("kind"), args.optionalText("description").value_or("")}};
}

std::vector<ArgumentDefinition> itemFields() {
  return {required(field("name", FieldKind::Text)), required(choice("kind", kKinds)),
          field("description", FieldKind::Text)};
}

int64_t readId(const Arguments& args) {
  return args.integer("id");
}

}  // namespace

ModuleTable treasuryItemsTable() {
  ModuleTable table;
  table.resource = definition();
  std::vector<ArgumentDefinition> updateFields = itemFields();
  updateFields.insert(updateFields.begin(), required(reference("id", kKey)));
  table.operations = {
      operation<TreasuryItemQuery>(
          "treasury-items.list", manifestPermission(kKey, "list"), OperationKind::Read,
          {choice("kind", kKinds), field("search", FieldKind::Text),
           field("includeArchived", FieldKind::Boolean)},
          [](const Arguments& args) {
            return TreasuryItemQuery{args.optionalText("kind"),
                                     args.optionalText("search").value_or(""),
                                     args.boolean("includeArchived", false)};
          },
          [](const OperationCall& call, const TreasuryItemQuery& query) {
            Json items = Json::array();
            for (const TreasuryItem& item : listTreasuryItems(call.transaction, query))
              items.push_back(itemJson(item));
            return items;
          }),
      operation<int64_t>("treasury-items.get", manifestPermission(kKey, "view"),
                         OperationKind::Read, {required(reference("id", kKey))}, readId,
                         [](const OperationCall& call, const int64_t& id) {
                           const std::optional<TreasuryItem> item =
                               findTreasuryItem(call.transaction, id);
                           if (!item)
                             throw PaymentError("treasuryItems.notFound");
                           return itemJson(*item);
                         }),
      operation<ItemWrite>("treasury-items.create", manifestPermission(kKey, "create"),
                           OperationKind::Write, itemFields(), readWrite,
                           [](const OperationCall& call, const ItemWrite& write) {
                             return itemJson(
                                 createTreasuryItem(call.transaction, write.input, call.services));
                           }),
      operation<ItemWrite>("treasury-items.update", manifestPermission(kKey, "update"),
                           OperationKind::Write, updateFields, readWrite,
                           [](const OperationCall& call, const ItemWrite& write) {
                             return itemJson(updateTreasuryItem(call.transaction, *write.id,
                                                                write.input, call.services));
                           }),
      operation<int64_t>("treasury-items.delete", manifestPermission(kKey, "delete"),
                         OperationKind::Write, {required(reference("id", kKey))}, readId,
                         [](const OperationCall& call, const int64_t& id) {
                           return itemJson(
                               archiveTreasuryItem(call.transaction, id, call.services));
                         }),
  };
  return table;
}

}  // namespace kestrova::app
