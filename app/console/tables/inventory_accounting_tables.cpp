// inventory-method.*: the inventory accounting method and its dated revisions (list, the method
// in force on a date, the first choice of a new business, a conversion at an approved close).
// inventory-landed-costs.*: freight bill lines allocated onto merchandise receipts (list,
// preview, allocate), with the permissions of the bills they change.
// inventory-value-adjustments.*: write-downs of stock and their reversal, net-realisable-value
// assessments and their recovery, and the valuation allowance (list, create, reverse, recover,
// allowance).
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/historical_valuation.h"
#include "app/domain/inventory/inventory_policy.h"
#include "app/domain/inventory/landed_costs.h"
#include "app/domain/inventory/value_adjustments.h"

namespace kestrova::app {
namespace {

// Builds three console tables: inventory value adjustments, landed costs and the inventory
// accounting method. An operation's handler reads the arguments it needs, passes them with the
// call's transaction to a domain function and returns JSON; the writes also hand over the call's
// services. Argument lists and readers belong together and must name the same arguments, since a
// reader asks for them by text. All three tables send their errors through
// translateInventoryError, which is defined with the stock operations.
constexpr const char* kKey = "inventory-method";
// Who may read the method: whoever may read the company settings it belongs to.
constexpr const char* kViewPermission = "settings.company_settings.view";
// Covers both writes, select-initial and convert. This permission and the view permission are
// written out here, so manifestPermission does not check them when the table is built.
constexpr const char* kChangePermission = "accounting.inventory_method.change";
// The accepted methods for the resource field and for both writes, so a method added here is
// offered in all three places. As a namespace-level vector it is filled during static
// initialisation, and inventoryMethodTable must not run before that.
const std::vector<std::string> kMethods = {"periodic", "perpetual"};

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "accounting";
  resource.fields = {
      internal(readOnly(field("syncId", FieldKind::Text))),
      readOnly(field("revision", FieldKind::Integer)),
      required(choice("method", kMethods)),
      readOnly(field("effectiveFrom", FieldKind::Date)),
      readOnly(field("reason", FieldKind::Text)),
      internal(readOnly(field("boundaryCloseSyncId", FieldKind::Text))),
  };
  resource.listColumns = {"revision", "method", "effectiveFrom", "reason"};
  resource.actions = {"on", "select-initial", "convert"};
  return resource;
}

std::vector<ArgumentDefinition> landedCostArguments() {
  return {required(field("chargeBillSyncId", FieldKind::Text)),
          required(field("chargeLineNumber", FieldKind::Integer)),
          required(field("receiptBillSyncId", FieldKind::Text)),
          required(field("receiptLineNumber", FieldKind::Integer)),
          internal(field("syncId", FieldKind::Text))};
}

LandedCostRequest readLandedCost(const Arguments& args) {
  // Filled by position: the two bill ids have the same type, and so do the two line numbers, so a
  // swap would compile and exchange the charge with the receipt.
  return {args.text("chargeBillSyncId"), args.integer("chargeLineNumber"),
          args.text("receiptBillSyncId"), args.integer("receiptLineNumber"),
          args.optionalText("syncId")};
}

// A write-down; with both evidence amounts it is an assessment against net realisable value.
std::vector<ArgumentDefinition> writeDownArguments() {
  return {required(reference("productId", "products")),
          reference("locationId", "locations"),
          required(field("effectiveOn", FieldKind::Date)),
          required(field("amountMinor", FieldKind::Integer)),
          required(field("reason", FieldKind::Text)),
          internal(field("syncId", FieldKind::Text)),
          field("expectedSellingMinor", FieldKind::Integer),
          field("completionAndSellingMinor", FieldKind::Integer)};
}

// Builds on the write-down list, so a recovery needs product, date, amount and reason too; what
// sets it apart is the required recoversSyncId. An argument added to writeDownArguments reaches
// create and recover together.
std::vector<ArgumentDefinition> recoveryArguments() {
  std::vector<ArgumentDefinition> arguments = writeDownArguments();
  arguments.push_back(required(field("recoversSyncId", FieldKind::Text)));
  return arguments;
}

// Serves create and recover. The location and the two sync ids stay absent when not given and do
// not turn into 0 or empty text, so the domain can tell a missing value from a real one.
// recoversSyncId is optional here because create does not declare it; for recover the argument
// list demands it.
ValueAdjustmentInput readWriteDown(const Arguments& args) {
  ValueAdjustmentInput input;
  input.syncId = args.optionalText("syncId");
  input.productId = args.integer("productId");
  input.locationId = args.optionalInteger("locationId");
  input.effectiveOn = args.text("effectiveOn");
  input.amountMinor = args.integer("amountMinor");
  input.reason = args.text("reason");
  // Both amounts are read before deciding, since either one is enough to create the evidence. With
  // 9000 and 1500 it becomes {9000, 1500}; with 9000 alone it becomes {9000, -1}, where -1 marks
  // the gap that 0 would disguise as a given amount. With neither, nrvEvidence stays empty and the
  // input is a plain write-down.
  const std::optional<int64_t> expected = args.optionalInteger("expectedSellingMinor");
  const std::optional<int64_t> costs = args.optionalInteger("completionAndSellingMinor");
  // One amount alone is incomplete evidence; the domain refuses it as such.
  if (expected || costs)
    input.nrvEvidence = NrvEvidence{expected.value_or(-1), costs.value_or(-1)};
  input.recoversSyncId = args.optionalText("recoversSyncId");
  return input;
}

}  // namespace

ModuleTable inventoryValueAdjustmentsTable() {
  const std::string key = "inventory-value-adjustments";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = writeDownArguments();
  table.resource.actions = {"reverse", "recover", "allowance"};
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listInventoryValueAdjustments(call.transaction);
                          }},
      OperationDefinition{key + ".create", manifestPermission(key, "create"), OperationKind::Write,
                          writeDownArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return postInventoryValueAdjustment(call.transaction, call.services,
                                                                readWriteDown(args));
                          }},
      OperationDefinition{key + ".recover", manifestPermission(key, "recover"),
                          OperationKind::Write, recoveryArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return postInventoryValueAdjustment(call.transaction, call.services,
                                                                readWriteDown(args));
                          }},
      OperationDefinition{
          key + ".allowance",
          manifestPermission(key, "view"),
          OperationKind::Read,
          {required(field("date", FieldKind::Date)), field("since", FieldKind::Date)},
          [](const Arguments& args, const OperationCall& call) {
            return readInventoryAllowance(call.transaction, args.text("date"), std::nullopt,
                                          args.optionalText("since"));
          }},
      OperationDefinition{
          key + ".reverse",
          manifestPermission(key, "reverse"),
          OperationKind::Write,
          {required(field("originalSyncId", FieldKind::Text)),
           required(field("reason", FieldKind::Text)), internal(field("syncId", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return reverseInventoryValueAdjustment(
                call.transaction, call.services,
                {args.text("originalSyncId"), args.text("reason"), args.optionalText("syncId")});
          }},
  };
  return table;
}

ModuleTable inventoryLandedCostsTable() {
  const std::string key = "inventory-landed-costs";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "purchase";
  table.resource.fields = landedCostArguments();
  table.resource.actions = {"preview", "allocate"};
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission("bills", "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listInventoryLandedCosts(call.transaction);
                          }},
      OperationDefinition{key + ".preview", manifestPermission("bills", "view"),
                          OperationKind::Read, landedCostArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return previewInventoryLandedCost(call.transaction,
                                                              readLandedCost(args));
                          }},
      OperationDefinition{key + ".allocate", manifestPermission("bills", "update"),
                          OperationKind::Write, landedCostArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return allocateInventoryLandedCost(call.transaction, call.services,
                                                               readLandedCost(args));
                          }},
  };
  return table;
}

ModuleTable inventoryMethodTable() {
  ModuleTable table;
  table.resource = definition();
  table.operations = {
      OperationDefinition{"inventory-method.list",
                          kViewPermission,
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listInventoryPolicyRevisions(call.transaction);
                          }},
      OperationDefinition{"inventory-method.on",
                          kViewPermission,
                          OperationKind::Read,
                          {required(field("date", FieldKind::Date))},
                          [](const Arguments& args, const OperationCall& call) {
                            return toJson(
                                readInventoryPolicyOn(call.transaction, args.text("date")));
                          }},
      OperationDefinition{
          "inventory-method.select-initial",
          kChangePermission,
          OperationKind::Write,
          {required(choice("method", kMethods)), internal(field("syncId", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            InitialMethodChoice choice;
            choice.targetMethod = args.text("method");
            choice.syncId = args.optionalText("syncId");
            choice.sharedBusiness = call.business.isBusiness();
            return toJson(
                selectInitialInventoryAccountingMethod(call.transaction, call.services, choice));
          }},
      OperationDefinition{
          "inventory-method.convert",
          kChangePermission,
          OperationKind::Write,
          {required(choice("method", kMethods)),
           required(field("boundaryCloseSyncId", FieldKind::Text)),
           required(field("reason", FieldKind::Text)), internal(field("syncId", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            MethodConversion conversion;
            conversion.targetMethod = args.text("method");
            conversion.boundaryCloseSyncId = args.text("boundaryCloseSyncId");
            conversion.reason = args.text("reason");
            conversion.syncId = args.optionalText("syncId");
            conversion.sharedBusiness = call.business.isBusiness();
            return toJson(convertInventoryMethod(call.transaction, call.services, conversion));
          }},
  };
  return table;
}

}  // namespace kestrova::app
