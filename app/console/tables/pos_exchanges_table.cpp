// pos-exchanges.*: saving an exchange draft on the open session (returned and replacement lines,
// a cash or waived difference), posting it once and reading it.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/pos_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_exchanges.h"

namespace kestrova::app {
namespace {

constexpr const char* kExchangesKey = "pos-exchanges";

OperationDefinition exchangeOperation(
    const std::string& name, const std::string& action, OperationKind kind,
    std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&, const PosContext&)> run) {
  return OperationDefinition{
      std::string(kExchangesKey) + "." + name, manifestPermission(kExchangesKey, action), kind,
      std::move(arguments),
      [run = std::move(run)](const Arguments& args, const OperationCall& call) {
        return run(args, call, posContextOf(call));
      }};
}

}  // namespace

ModuleTable posExchangesTable() {
  ResourceDefinition resource;
  resource.key = kExchangesKey;
  resource.module = "pos";
  resource.fields = {internal(readOnly(field("id", FieldKind::Integer))),
                     readOnly(field("status", FieldKind::Text)),
                     readOnly(field("revision", FieldKind::Integer)),
                     readOnly(field("differenceMinor", FieldKind::Integer)),
                     readOnly(field("cashMinor", FieldKind::Integer)),
                     required(field("content", FieldKind::Object))};
  resource.listColumns = {"status", "differenceMinor"};
  resource.actions = {"get", "create", "update", "submit"};
  const std::vector<ArgumentDefinition> byRevision = {
      required(field("id", FieldKind::Integer)), required(field("revision", FieldKind::Integer))};
  std::vector<ArgumentDefinition> update = byRevision;
  update.push_back(required(field("content", FieldKind::Object)));

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      exchangeOperation("get", "view", OperationKind::Read,
                        {required(field("id", FieldKind::Integer))},
                        [](const Arguments& args, const OperationCall& call, const PosContext&) {
                          const auto found = findExchange(call.transaction, args.integer("id"));
                          if (!found)
                            throw PosOperationError("exchange_changed");
                          return *found;
                        }),
      exchangeOperation(
          "create", "create", OperationKind::Write, {required(field("content", FieldKind::Object))},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return saveExchange(call.transaction, context, args.value("content"), std::nullopt,
                                call.services);
          }),
      exchangeOperation(
          "update", "update", OperationKind::Write, update,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return saveExchange(call.transaction, context, args.value("content"),
                                PosExchangeRef{args.integer("id"), args.integer("revision")},
                                call.services);
          }),
      exchangeOperation(
          "submit", "submit", OperationKind::Write, byRevision,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return submitExchange(call.transaction, context,
                                  {args.integer("id"), args.integer("revision")}, call.services);
          }),
  };
  return table;
}

}  // namespace kestrova::app
