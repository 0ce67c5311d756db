#include "app/console/tables/pos_console.h"

#include "app/console/console_error.h"
#include "app/console/tables/domain_call.h"
#include "app/domain/pos/pos_errors.h"

namespace kestrova::app {
namespace {

[[noreturn]] void invalidRecords(const std::string& name, const std::string& shape) {
  throw ConsoleError(kInvalidArgumentCode, "Argument " + name + " must be " + shape);
}

std::string textMember(const Json& record, const char* member, const std::string& name,
                       const std::string& shape) {
  const auto found = record.find(member);
  if (found == record.end() || !found->is_string())
    invalidRecords(name, shape);
  return found->get<std::string>();
}

}  // namespace

PosContext posContextOf(const OperationCall& call) {
  if (call.device.installId.empty())
    throw PosRuntimeError("workspace_changed");
  PosContext context;
  context.installId = call.device.installId;
  context.userId = call.device.userId;
  context.name = call.device.userName;
  context.locale = call.device.locale;
  context.policyVersion = call.business.policyVersion;
  context.businessWorkspace = call.business.isBusiness();
  context.activeMembership = call.business.isBusiness() && call.business.isActive();
  return context;
}

std::vector<int64_t> recordIds(const Arguments& args, const std::string& name,
                               const std::string& member) {
  std::vector<int64_t> ids;
  if (!args.has(name))
    return ids;
  for (const Json& record : args.value(name)) {
    const auto found = record.find(member);
    if (found == record.end() || !found->is_number_integer() || found->get<int64_t>() < 1)
      invalidRecords(name, "records with a positive integer " + member);
    ids.push_back(found->get<int64_t>());
  }
  return ids;
}

std::vector<PosCashCount> cashCounts(const Arguments& args, const std::string& name) {
  const std::string shape = "records of moneyAccountSyncId, currency and amount";
  std::vector<PosCashCount> counts;
  if (!args.has(name))
    return counts;
  for (const Json& record : args.value(name)) {
    PosCashCount count;
    count.moneyAccountSyncId = textMember(record, "moneyAccountSyncId", name, shape);
    count.currency = textMember(record, "currency", name, shape);
    const auto amount = record.find("amount");
    if (amount == record.end())
      invalidRecords(name, shape);
    count.amount = *amount;
    counts.push_back(std::move(count));
  }
  return counts;
}

OperationDefinition cashierOperation(
    const std::string& resource, const std::string& name, const std::string& action,
    OperationKind kind, std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&, const PosContext&)> run) {
  return OperationDefinition{
      resource + "." + name, manifestPermission("pos-receipts", action), kind, std::move(arguments),
      [run = std::move(run)](const Arguments& args, const OperationCall& call) {
        return run(args, call, posContextOf(call));
      }};
}

}  // namespace kestrova::app
