// stock-reconciliations.*: opening stock and counted stock corrections (list, get, create,
// update of a draft, submit, cancel).
#include <cmath>

#include "app/console/console_error.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/stock_reconciliations.h"

namespace kestrova::app {
namespace {

constexpr const char* kStockReconciliations = "stock-reconciliations";
const std::vector<std::string> kPurposes = {"opening_stock", "stock_reconciliation"};

std::vector<ArgumentDefinition> documentArguments() {
  return {required(field("effectiveOn", FieldKind::Date)), choice("purpose", kPurposes),
          field("reason", FieldKind::Text), required(field("lines", FieldKind::Records))};
}

[[noreturn]] void badReconciliationLines() {
  throw ConsoleError(kInvalidArgumentCode,
                     "Argument lines must be records with integer productId and locationId, a "
                     "number quantity and an optional integer unitCostMinor");
}

ReconciliationInput readDocument(const Arguments& args) {
  ReconciliationInput input;
  input.id = args.optionalInteger("id");
  input.effectiveOn = args.text("effectiveOn");
  input.purpose = args.optionalText("purpose").value_or("stock_reconciliation");
  input.reason = args.optionalText("reason");
  for (const Json& record : args.value("lines")) {
    if (!record.is_object() || !record.contains("productId") ||
        !record.at("productId").is_number_integer() || !record.contains("locationId") ||
        !record.at("locationId").is_number_integer() || !record.contains("quantity") ||
        !record.at("quantity").is_number())
      badReconciliationLines();
    ReconciliationLineInput line;
    line.productId = record.at("productId").get<int64_t>();
    line.locationId = record.at("locationId").get<int64_t>();
    line.quantity = record.at("quantity").get<double>();
    if (record.contains("unitCostMinor") && !record.at("unitCostMinor").is_null()) {
      if (!record.at("unitCostMinor").is_number_integer())
        badReconciliationLines();
      line.unitCostMinor = record.at("unitCostMinor").get<int64_t>();
    }
    input.lines.push_back(line);
  }
  return input;
}

// The document with each line also under the names the forms edit it by.
Json withScreenLines(Json document) {
  if (!document.is_object() || !document.contains("lines"))
    return document;
  for (Json& line : document["lines"]) {
    line["productId"] = line.at("product_id");
    line["locationId"] = line.at("location_id");
    line["unitCostMinor"] = line.at("unit_cost_minor");
  }
  return document;
}

}  // namespace

ModuleTable stockReconciliationsTable() {
  const std::string key = kStockReconciliations;
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "stock";
  table.resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      internal(readOnly(fromRow(field("syncId", FieldKind::Text), "sync_id"))),
      required(fromRow(field("effectiveOn", FieldKind::Date), "effective_on")),
      choice("purpose", kPurposes),
      readOnly(status(choice("status", {}), {"draft", "posted", "cancelled"})),
      field("reason", FieldKind::Text),
      required(lines(field("lines", FieldKind::Records),
                     {required(reference("productId", "products")),
                      required(reference("locationId", "locations")),
                      required(quantity(field("quantity", FieldKind::Number))),
                      moneyMinor(field("unitCostMinor", FieldKind::Integer))})),
      readOnly(field("revision", FieldKind::Integer))};
  table.resource.listColumns = {"effectiveOn", "purpose", "status", "revision"};
  table.resource.nameField = "effectiveOn";
  table.resource.actions = {"submit", "cancel"};
  table.resource.actionPresentation = {{"submit", true, true}, {"cancel", true, true}};
  std::vector<ArgumentDefinition> update = documentArguments();
  update.insert(update.begin(), required(reference("id", key)));
  const std::vector<ArgumentDefinition> byId = {required(reference("id", key))};
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listStockReconciliations(call.transaction);
                          }},
      OperationDefinition{key + ".get", manifestPermission(key, "view"), OperationKind::Read, byId,
                          [](const Arguments& args, const OperationCall& call) {
                            return withScreenLines(
                                findStockReconciliation(call.transaction, args.integer("id")));
                          }},
      OperationDefinition{key + ".create", manifestPermission(key, "create"), OperationKind::Write,
                          documentArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return saveStockReconciliation(call.transaction, call.services,
                                                           readDocument(args));
                          }},
      OperationDefinition{
          key + ".update", manifestPermission(key, "update"), OperationKind::Write, update,
          [](const Arguments& args, const OperationCall& call) {
            return saveStockReconciliation(call.transaction, call.services, readDocument(args));
          }},
      OperationDefinition{
          key + ".submit", manifestPermission(key, "submit"), OperationKind::Write, byId,
          [](const Arguments& args, const OperationCall& call) {
            return postStockReconciliation(call.transaction, call.services, args.integer("id"));
          }},
      OperationDefinition{
          key + ".cancel",
          manifestPermission(key, "cancel"),
          OperationKind::Write,
          {required(reference("id", key)), required(field("reason", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return cancelStockReconciliation(call.transaction, call.services, args.integer("id"),
                                             args.text("reason"));
          }},
  };
  return table;
}

}  // namespace kestrova::app
