// inventory-counts.*: physical stock counts (list, get, the lines a cut-off needs, create a draft
// or a correcting draft, save lines (or replace the lines last read), post).
#include <cmath>

#include "app/console/console_error.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/inventory_counts.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kCounts = "inventory-counts";

ResourceDefinition countDefinition() {
  ResourceDefinition resource;
  resource.key = kCounts;
  resource.module = "accounting";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      internal(readOnly(fromRow(field("syncId", FieldKind::Text), "sync_id"))),
      required(fromRow(field("effectiveOn", FieldKind::Date), "effective_on")),
      readOnly(status(choice("state", {}), {"draft", "posted", "superseded"})),
      readOnly(fromRow(field("lineCount", FieldKind::Integer), "line_count")),
      readOnly(fromRow(field("pageCount", FieldKind::Integer), "page_count")),
      fromRow(field("supersedesSyncId", FieldKind::Text), "supersedes_sync_id"),
      field("reason", FieldKind::Text),
      internal(field("actorSyncId", FieldKind::Text)),
      // Saved through save-lines: a grid of the places the cut-off needs counted.
      lines(field("lines", FieldKind::Records),
            {readOnly(reference("productId", "products")),
             readOnly(reference("locationId", "locations")),
             readOnly(quantity(field("expectedQty", FieldKind::Number))),
             quantity(field("countedQty", FieldKind::Number)),
             moneyMinor(field("gainUnitCostMinor", FieldKind::Integer))}),
      readOnly(fromRow(instant(field("postedAt", FieldKind::Text)), "posted_at")),
  };
  resource.listColumns = {"effectiveOn", "state", "lineCount", "pageCount", "postedAt"};
  resource.nameField = "effectiveOn";
  resource.actions = {"line-defaults", "save-lines", "post"};
  resource.actionPresentation = {{"save-lines", true, false}, {"post", true, true}};
  return resource;
}

// A count by its row id or its sync id.
std::vector<ArgumentDefinition> countArguments() {
  return {reference("id", kCounts), internal(field("syncId", FieldKind::Text))};
}

std::string countSyncId(TransactionContext& tx, const Arguments& args) {
  if (args.has("syncId"))
    return args.text("syncId");
  if (!args.has("id"))
    throw ConsoleError(kInvalidArgumentCode, "Argument id or syncId is required");
  const auto row =
      tx.getFirstAsync("SELECT sync_id FROM inventory_counts WHERE id = ?", {args.integer("id")});
  if (!row)
    throw ConsoleError(kInvalidArgumentCode, "No such inventory count");
  return textMember(*row, "sync_id");
}

// The count with its lines as the count screen edits them: each saved line with its product and
// location ids, or, for a draft with nothing saved yet, every place the cut-off needs counted.
Json countWithScreenLines(TransactionContext& tx, const std::string& syncId) {
  Json count = findInventoryCount(tx, syncId);
  Json lines = Json::array();
  if (count.at("lines").empty() && count.at("state") == "draft") {
    for (Json line : readInventoryCountLineDefaults(tx, textMember(count, "effective_on"))) {
      line["countedQty"] = nullptr;
      lines.push_back(std::move(line));
    }
    count["savedLines"] = Json::array();
  } else {
    for (Json line : count.at("lines")) {
      const auto ids = tx.getFirstAsync(
          "SELECT (SELECT id FROM products WHERE sync_id = ?) AS product_id, (SELECT id FROM "
          "locations WHERE sync_id = ?) AS location_id",
          {line.at("product_sync_id"), line.at("location_sync_id")});
      line["productId"] = ids->at("product_id");
      line["locationId"] = ids->at("location_id");
      line["expectedQty"] = line.at("expected_qty");
      line["countedQty"] = line.at("counted_qty");
      line["gainUnitCostMinor"] = line.at("gain_unit_cost_minor");
      lines.push_back(std::move(line));
    }
  }
  // What was stored when the screen read the count: a save from the screen replaces exactly that.
  if (!count.contains("savedLines"))
    count["savedLines"] = lines;
  count["lines"] = std::move(lines);
  return count;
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

// The core has no identity of its own installation yet; a correction made from the console (or
// its screens) without an actor names the console, as closes approved there do.
constexpr const char* kConsoleActor = "console";

std::optional<CountCorrection> readCorrection(const Arguments& args) {
  if (!args.has("supersedesSyncId"))
    return std::nullopt;
  return CountCorrection{args.text("supersedesSyncId"), args.optionalText("reason").value_or(""),
                         args.optionalText("actorSyncId").value_or(kConsoleActor)};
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
      OperationDefinition{
          key + ".get", manifestPermission(key, "view"), OperationKind::Read, countArguments(),
          [](const Arguments& args, const OperationCall& call) {
            return countWithScreenLines(call.transaction, countSyncId(call.transaction, args));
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
      OperationDefinition{
          key + ".create",
          manifestPermission(key, "create"),
          OperationKind::Write,
          {required(field("effectiveOn", FieldKind::Date)),
           field("supersedesSyncId", FieldKind::Text), field("reason", FieldKind::Text),
           internal(field("actorSyncId", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return createInventoryCountDraft(call.transaction, call.services,
                                             args.text("effectiveOn"), readCorrection(args));
          }},
      OperationDefinition{
          key + ".save-lines",
          manifestPermission(key, "update"),
          OperationKind::Write,
          {reference("id", kCounts), internal(field("syncId", FieldKind::Text)),
           required(field("lines", FieldKind::Records)),
           internal(field("savedLines", FieldKind::Records))},
          // With the lines the caller last read, the draft's lines are replaced
          // only if they are still those; without, each line given is saved.
          [](const Arguments& args, const OperationCall& call) {
            const std::string syncId = countSyncId(call.transaction, args);
            if (args.has("savedLines"))
              return replaceInventoryCountDraftLines(call.transaction, call.services, syncId,
                                                     readLines(args.value("lines")),
                                                     readLines(args.value("savedLines")));
            return saveInventoryCountDraftLines(call.transaction, call.services, syncId,
                                                readLines(args.value("lines")));
          }},
      OperationDefinition{key + ".post", manifestPermission(key, "submit"), OperationKind::Write,
                          countArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return postInventoryCount(call.transaction, call.services,
                                                      countSyncId(call.transaction, args));
                          }},
  };
  return table;
}

}  // namespace kestrova::app
