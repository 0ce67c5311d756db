// stock-alerts.*: the reorder rule of each product (list, get, create, update, delete = archive)
// and the low-stock alerts they raise (list with alertingOnly), through the inventory module.
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/reorder_rules.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "stock-alerts";

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "stock";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(reference("productId", "products")),
      readOnly(field("productName", FieldKind::Text)),
      required(quantity(field("thresholdQuantity", FieldKind::Number))),
      field("isActive", FieldKind::Boolean),
      readOnly(quantity(field("balance", FieldKind::Number))),
      readOnly(field("alertActive", FieldKind::Boolean)),
      readOnly(instant(field("lastTriggeredAt", FieldKind::Text))),
  };
  resource.listColumns = {"productName", "thresholdQuantity", "balance", "alertActive"};
  resource.filters = {"alertingOnly"};
  return resource;
}

Json existingRule(const OperationCall& call, int64_t id) {
  std::optional<Json> rule = findReorderRule(call.transaction, id);
  if (!rule || !rule->at("archivedAt").is_null())
    throw InventoryAccountingError("stock_alert_not_found", "Stock alert not found");
  return std::move(*rule);
}

}  // namespace

ModuleTable stockAlertsTable() {
  ModuleTable table;
  table.resource = definition();
  table.operations = {
      catalogOperation(
          kKey, "list", "view", OperationKind::Read, {field("alertingOnly", FieldKind::Boolean)},
          [](const Arguments& args, const OperationCall& call) {
            return Json(reorderRules(call.transaction, args.boolean("alertingOnly", false)));
          }),
      catalogOperation(kKey, "get", "view", OperationKind::Read, {required(reference("id", kKey))},
                       [](const Arguments& args, const OperationCall& call) {
                         return existingRule(call, args.integer("id"));
                       }),
      catalogOperation(kKey, "create", "create", OperationKind::Write,
                       {required(reference("productId", "products")),
                        required(field("thresholdQuantity", FieldKind::Number)),
                        field("isActive", FieldKind::Boolean)},
                       [](const Arguments& args, const OperationCall& call) {
                         return saveReorderRule(
                             call.transaction, call.services,
                             {args.integer("productId"), args.number("thresholdQuantity"),
                              args.boolean("isActive", true)});
                       }),
      catalogOperation(
          kKey, "update", "update", OperationKind::Write,
          {required(reference("id", kKey)), required(field("thresholdQuantity", FieldKind::Number)),
           field("isActive", FieldKind::Boolean)},
          [](const Arguments& args, const OperationCall& call) {
            const Json rule = existingRule(call, args.integer("id"));
            return saveReorderRule(
                call.transaction, call.services,
                {rule.at("productId").get<int64_t>(), args.number("thresholdQuantity"),
                 args.boolean("isActive", rule.at("isActive").get<bool>())});
          }),
      catalogOperation(
          kKey, "delete", "delete", OperationKind::Write, {required(reference("id", kKey))},
          [](const Arguments& args, const OperationCall& call) {
            return archiveReorderRule(call.transaction, call.services, args.integer("id"));
          }),
  };
  return table;
}

}  // namespace kestrova::app
