// pos-registers.*: registers with their payment accounts, price lists and excluded categories,
// retirement, and the device that owns each (assign, bind, handover).
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/pos_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/pos/pos_bindings.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_registers.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "pos-registers";

PosRegisterInput readInput(const Arguments& args) {
  PosRegisterInput input;
  input.name = args.text("name");
  input.locationId = args.integer("locationId");
  input.priceListId = args.optionalInteger("priceListId");
  input.additionalPriceListIds = recordIds(args, "additionalPriceLists", "priceListId");
  input.defaultCurrency = args.text("defaultCurrency");
  input.cashAccountIds = recordIds(args, "cashAccounts", "moneyAccountId");
  input.disallowedCategoryIds = recordIds(args, "disallowedCategories", "categoryId");
  input.defaultCustomerId = args.optionalInteger("defaultCustomerId");
  input.receiptHeader = args.optionalText("receiptHeader").value_or("");
  input.receiptFooter = args.optionalText("receiptFooter").value_or("");
  return input;
}

std::vector<ArgumentDefinition> writableFields() {
  return {required(field("name", FieldKind::Text)),
          required(reference("locationId", "locations")),
          reference("priceListId", "price-lists"),
          field("additionalPriceLists", FieldKind::Records),
          required(field("defaultCurrency", FieldKind::Currency)),
          required(field("cashAccounts", FieldKind::Records)),
          field("disallowedCategories", FieldKind::Records),
          reference("defaultCustomerId", "customers"),
          field("receiptHeader", FieldKind::Text),
          field("receiptFooter", FieldKind::Text)};
}

OperationDefinition posRegisterOperation(
    const std::string& name, const std::string& action, OperationKind kind,
    std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&, const PosContext&)> run) {
  return catalogOperation(kKey, name, action, kind, std::move(arguments),
                          [run = std::move(run)](const Arguments& args, const OperationCall& call) {
                            return run(args, call, posContextOf(call));
                          });
}

}  // namespace

ModuleTable posRegistersTable() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "pos";
  resource.fields = {internal(readOnly(field("id", FieldKind::Integer))),
                     internal(readOnly(field("syncId", FieldKind::Text)))};
  for (const ArgumentDefinition& writable : writableFields())
    resource.fields.push_back(writable);
  resource.fields.push_back(readOnly(field("revision", FieldKind::Integer)));
  resource.fields.push_back(readOnly(field("binding", FieldKind::Object)));
  resource.fields.push_back(readOnly(instant(field("archivedAt", FieldKind::Text))));
  resource.listColumns = {"name", "defaultCurrency", "binding"};
  resource.filters = {"includeRetired"};
  resource.actions = {"retire", "cash-account-options", "binding", "assign", "bind", "handover"};
  const ArgumentDefinition byId = required(reference("id", kKey));
  std::vector<ArgumentDefinition> update = writableFields();
  update.insert(update.begin(), byId);
  const std::vector<ArgumentDefinition> target = {
      byId, required(field("targetInstallId", FieldKind::Text))};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      posRegisterOperation(
          "list", "view", OperationKind::Read,
          {field("includeRetired", FieldKind::Boolean), field("limit", FieldKind::Integer),
           field("offset", FieldKind::Integer)},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            const auto limit = args.optionalInteger("limit");
            return getPosRegisterPageInTransaction(
                call.transaction, context,
                limit ? std::optional<int>(
                            static_cast<int>(std::clamp<int64_t>(*limit, 1, kMaxPosRegisterPage)))
                      : std::nullopt,
                static_cast<int>(
                    std::clamp<int64_t>(args.optionalInteger("offset").value_or(0), 0, INT32_MAX)),
                args.boolean("includeRetired", false));
          }),
      posRegisterOperation(
          "get", "view", OperationKind::Read, {byId},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            const auto found =
                findPosRegisterInTransaction(call.transaction, args.integer("id"), context);
            if (!found)
              throw PosOperationError("register_not_found");
            return *found;
          }),
      posRegisterOperation("cash-account-options", "view", OperationKind::Read, {},
                           [](const Arguments&, const OperationCall& call, const PosContext&) {
                             return getPosCashAccountOptionsInTransaction(call.transaction);
                           }),
      posRegisterOperation(
          "create", "create", OperationKind::Write, writableFields(),
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return savePosRegisterInTransaction(call.transaction, std::nullopt, readInput(args),
                                                context, call.services);
          }),
      posRegisterOperation(
          "update", "update", OperationKind::Write, update,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return savePosRegisterInTransaction(call.transaction, args.integer("id"),
                                                readInput(args), context, call.services);
          }),
      posRegisterOperation(
          "retire", "delete", OperationKind::Write, {byId},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return archivePosRegisterInTransaction(call.transaction, args.integer("id"), context,
                                                   call.services);
          }),
      posRegisterOperation(
          "binding", "view", OperationKind::Read, {byId},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            requirePosRegisterRow(call.transaction, args.integer("id"));
            return posBindingJson(
                readPosBindingState(call.transaction, args.integer("id"), context.installId),
                context.installId);
          }),
      posRegisterOperation(
          "assign", "assign", OperationKind::Write, target,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return assignInitialPosRegisterInTransaction(call.transaction, args.integer("id"),
                                                         args.text("targetInstallId"), context,
                                                         call.services);
          }),
      // Taking a handover needs the session permission, anything else the assignment one: the
      // rule checks the one its case needs.
      posRegisterOperation(
          "bind", "accept", OperationKind::Write, {byId},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return bindPosRegisterInTransaction(call.transaction, args.integer("id"), context,
                                                call.services);
          }),
      posRegisterOperation(
          "handover", "assign", OperationKind::Write, target,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return handoverPosRegisterInTransaction(call.transaction, args.integer("id"),
                                                    args.text("targetInstallId"), context,
                                                    call.services);
          }),
  };
  return table;
}

}  // namespace kestrova::app
