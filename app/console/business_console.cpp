#include "app/console/business_console.h"

#include <map>

#include "app/console/console_error.h"
#include "app/platform/access/business_context_store.h"
#include "app/platform/access/business_permissions.h"
#include "app/platform/domain_seams/business_permission_check.h"
#include "base/json_input.h"

namespace kestrova::app {
namespace {

Json errorAnswer(const std::optional<std::string>& code, const std::string& message) {
  // An absent code is written as JSON null rather than left out, so every error answer has the
  // same two members.
  return {{"error", {{"code", code ? Json(*code) : Json()}, {"message", message}}}};
}

[[noreturn]] void malformed(const std::string& detail) {
  throw ConsoleError(kMalformedLineCode, "Malformed console line: " + detail);
}

}  // namespace

BusinessContext actingContext(const BusinessContext& stored, const ActingMember& member) {
  BusinessContext context = stored;
  context.mode = "business";
  context.role = member.role;
  context.roleLabel = member.role;
  context.membershipStatus = "active";
  // The grants replace the stored permissions instead of merging with them: a permission the
  // workspace holds but the member does not list is absent from the result. Repeated grants
  // collapse into one entry.
  std::map<std::string, bool> grants;
  for (const std::string& permission : member.grants)
    grants[permission] = true;
  context.permissions = std::move(grants);
  return context;
}

BusinessConsole::BusinessConsole(DatabaseRuntime& database, const OperationRegistry& registry,
                                 MutationAudit& audit, SyncQueue& sync, const Clock& clock,
                                 std::optional<ActingMember> actingAs)
    : database_(database),
      registry_(registry),
      audit_(audit),
      sync_(sync),
      clock_(clock),
      actingAs_(std::move(actingAs)) {}

Json BusinessConsole::handle(const Json& request) {
  std::string name;
  try {
    if (!request.is_object())
      malformed("expected a JSON object");
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string())
      malformed("\"op\" must be a string");
    name = op->get<std::string>();
    Json args = Json::object();
    if (const auto found = request.find("args"); found != request.end() && !found->is_null()) {
      if (!found->is_object())
        malformed("\"args\" must be an object");
      args = *found;
    }
    if (name == kDescribeOperation)
      return {{"ok", describeResources(args)}};
    const OperationDefinition* operation = registry_.find(name);
    if (operation == nullptr)
      throw ConsoleError(kUnknownOperationCode, "Unknown operation: " + name);
    return {{"ok", runOperation(*operation, args)}};
  } catch (...) {
    return failure(std::current_exception());
  }
}

std::string BusinessConsole::answerLocale() const {
  if (!deviceProvider_)
    return "en";
  try {
    return deviceProvider_().locale;
  } catch (const std::exception&) {
    // A device that cannot be told still gets its answer, in English.
    return "en";
  }
}

Json BusinessConsole::describeResources(const Json& args) const {
  if (const auto key = args.find("resource"); key != args.end() && !key->is_null()) {
    if (!key->is_string())
      throw ConsoleError(kInvalidArgumentCode, "Invalid argument: resource");
    std::optional<Json> described = registry_.describe(key->get<std::string>());
    if (!described)
      throw ConsoleError(kUnknownOperationCode, "Unknown resource: " + key->get<std::string>());
    return *described;
  }
  Json resources = Json::array();
  for (const std::string& key : registry_.resourceKeys())
    resources.push_back(*registry_.describe(key));
  return resources;
}

Json BusinessConsole::runOperation(const OperationDefinition& operation, const Json& args) {
  checkArguments(args, operation.arguments);
  const Arguments arguments(args);
  struct ForgetAfterWrite {
    BusinessConsole& console;
    bool writes;
    ~ForgetAfterWrite() {
      if (writes)
        console.forgetBusinessContext();
    }
  } forget{*this, operation.kind != OperationKind::Read};
  AfterCommit afterCommit;
  const auto work = [&](TransactionContext& transaction) {
    const BusinessContext stored = businessContext(transaction);
    const BusinessContext context = actingAs_ ? actingContext(stored, *actingAs_) : stored;
    assertBusinessPermission(operation.permission, context);
    const BusinessPermissionCheck permissions([context] { return context; });
    DomainServices services;
    services.permissions = &permissions;
    services.audit = &audit_;
    services.sync = &sync_;
    services.clock = &clock_;
    services.stockAlerts = stockAlerts_;
    const ConsoleDevice device = deviceProvider_ ? deviceProvider_() : ConsoleDevice{};
    return operation.run(
        arguments, OperationCall{transaction, context, services, device, printing_, &afterCommit});
  };
  Json answer = operation.kind == OperationKind::Recovery
                    ? database_.withRecoveredDatabaseTransaction(work)
                    : database_.withDatabaseTransaction(work);
  return afterCommit.run(std::move(answer));
}

BusinessContext BusinessConsole::businessContext(TransactionContext& transaction) {
  const std::string& database = transaction.identity().databaseName;
  // The database name is part of the cache key, so switching workspace forces a fresh read. The
  // stored context is cached, before any acting member is applied.
  if (!cachedContext_ || cachedContext_->first != database)
    cachedContext_.emplace(database, getBusinessContextState(transaction));
  return cachedContext_->second;
}

// The one place where failures become answers: every error of the business core is an AppError
// and answers with its code (null when it has none) and its text in the device's language.
Json BusinessConsole::failure(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const AppError& appError) {
    const std::string& code = appError.code();
    return errorAnswer(code.empty() ? std::nullopt : std::optional<std::string>(code),
                       registry_.errorMessage(appError, answerLocale()));
  } catch (const std::exception& other) {
    return errorAnswer(std::nullopt, other.what());
  } catch (...) {
    return errorAnswer(std::nullopt, "Unexpected failure");
  }
}

std::string BusinessConsole::runLine(const std::string& line) {
  Json answer;
  try {
    answer = handle(parseJsonInput(line));
  } catch (const JsonInputError& error) {
    answer = failure(std::make_exception_ptr(
        ConsoleError(kMalformedLineCode, std::string("Malformed console line: ") + error.what())));
  }
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kestrova::app
