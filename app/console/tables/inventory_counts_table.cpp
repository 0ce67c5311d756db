// inventory-counts.*: physical stock counts (list, get, the lines a cut-off needs, create a draft
// or a correcting draft, save lines, post).
#include <cmath>

#include "app/console/console_error.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/inventory_counts.h"

namespace kestrova::app {
namespace {

constexpr const char* kCounts = "inventory-counts";

ResourceDefinition countDefinition() {
  ResourceDefinition resource;
  resource.key = kCounts;
  resource.module = "accounting";
  resource.fields = {
      internal(readOnly(field("syncId", FieldKind::Text))),
      required(field("effectiveOn", FieldKind::Date)),
      readOnly(status(choice("state", {}), {"draft", "posted", "superseded"})),
      readOnly(field("lineCount", FieldKind::Integer)),
      readOnly(field("pageCount", FieldKind::Integer)),
      field("supersedesSyncId", FieldKind::Text),
      field("reason", FieldKind::Text),
      field("actorSyncId", FieldKind::Text),
      readOnly(instant(field("postedAt", FieldKind::Text))),
  };
  resource.listColumns = {"effectiveOn", "state", "lineCount", "pageCount", "postedAt"};
  resource.actions = {"line-defaults", "save-lines", "post"};
  return resource;
}

[[noreturn]] void badLines() {
  throw ConsoleError(kInvalidArgumentCode,
                     "Argument lines must be records with integer productId and locationId, "
                     "numbers countedQty and expectedQty, and an optional integer "
                     "gainUnitCostMinor");
}

double numberOf(const Json& record, const char* name) {
  const auto found = record.find(name);
  if (found == record.end() || !found->is_number())
    badLines();
  return found->get<double>();
}

int64_t integerOf(const Json& record, const char* name) {
  const auto found = record.find(name);
  if (found == record.end() || !found->is_number_integer())
    badLines();
  return found->get<int64_t>();
}

std::vector<CountLineInput> readLines(const Json& rows) {
  std::vector<CountLineInput> lines;
  for (const Json& record : rows) {
    if (!record.is_object())
      badLines();
    CountLineInput line;
    line.productId = integerOf(record, "productId");
    line.locationId = integerOf(record, "locationId");
    line.countedQty = numberOf(record, "countedQty");
    line.expectedQty = numberOf(record, "expectedQty");
    if (record.contains("gainUnitCostMinor") && !record.at("gainUnitCostMinor").is_null())
      line.gainUnitCostMinor = integerOf(record, "gainUnitCostMinor");
    lines.push_back(line);
  }
  return lines;
}

std::optional<CountCorrection> readCorrection(const Arguments& args) {
  if (!args.has("supersedesSyncId"))
    return std::nullopt;
  return CountCorrection{args.text("supersedesSyncId"), args.optionalText("reason").value_or(""),
                         args.optionalText("actorSyncId").value_or("")};
}

}  // namespace

ModuleTable inventoryCountsTable() {
  const std::string key = kCounts;
  ModuleTable table;
  table.resource = countDefinition();
  const std::vector<ArgumentDefinition> bySyncId = {required(field("syncId", FieldKind::Text))};
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listInventoryCounts(call.transaction);
                          }},
      OperationDefinition{key + ".get", manifestPermission(key, "view"), OperationKind::Read,
                          bySyncId,
                          [](const Arguments& args, const OperationCall& call) {
                            return findInventoryCount(call.transaction, args.text("syncId"));
                          }},
      OperationDefinition{key + ".line-defaults",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {required(field("effectiveOn", FieldKind::Date)),
                           field("correctedSyncId", FieldKind::Text)},
                          [](const Arguments& args, const OperationCall& call) {
                            return readInventoryCountLineDefaults(
                                call.transaction, args.text("effectiveOn"),
                                args.optionalText("correctedSyncId"));
                          }},
      OperationDefinition{key + ".create",
                          manifestPermission(key, "create"),
                          OperationKind::Write,
                          {required(field("effectiveOn", FieldKind::Date)),
                           field("supersedesSyncId", FieldKind::Text),
                           field("reason", FieldKind::Text), field("actorSyncId", FieldKind::Text)},
                          [](const Arguments& args, const OperationCall& call) {
                            return createInventoryCountDraft(call.transaction, call.services,
                                                             args.text("effectiveOn"),
                                                             readCorrection(args));
                          }},
      OperationDefinition{key + ".save-lines",
                          manifestPermission(key, "update"),
                          OperationKind::Write,
                          {required(field("syncId", FieldKind::Text)),
                           required(field("lines", FieldKind::Records))},
                          [](const Arguments& args, const OperationCall& call) {
                            return saveInventoryCountDraftLines(call.transaction, call.services,
                                                                args.text("syncId"),
                                                                readLines(args.value("lines")));
                          }},
      OperationDefinition{
          key + ".post", manifestPermission(key, "submit"), OperationKind::Write, bySyncId,
          [](const Arguments& args, const OperationCall& call) {
            return postInventoryCount(call.transaction, call.services, args.text("syncId"));
          }},
  };
  return table;
}

}  // namespace kestrova::app
