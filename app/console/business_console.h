// The business console: one request {"op": "<resource>.<operation>", "args": {...}} in, one answer
// out, {"ok": <result>} or {"error": {"code": <code or null>, "message": "<text>"}}.
//
// The arguments are checked first (a bad line never takes the database). Then each request runs as
// one transaction of the page's database runtime: the workspace's business context is read, the
// operation's permission is checked against it with assertBusinessPermission (the check the
// screens use), and the operation runs with domain services bound to that context. Any failure
// rolls the whole transaction back, so a refused or failing request leaves the workspace as it was.
// A line that is not a request, an unknown operation and a bad argument are answered with a console
// error (console_error.h) and change nothing. No failure escapes runLine. A refusal answers with
// its code and its text in the device's locale, from the texts the modules registered with the
// operations (OperationRegistry::errorMessage).
//
// The business context read for a request is kept for the next ones of the same workspace until an
// operation that writes has run (whatever its outcome): reads in a row cost one statement each.
// Whoever changes the context outside this console calls forgetBusinessContext.
//
// "console.describe" answers the resource definitions with their operations (every resource, or
// the one named by the argument "resource") without touching the workspace: definitions are
// plain data, the screens are built from them, and they are the same for every user.
//
// Acting as a member: with an ActingMember the permission checks see a business membership
// (active, with that role) holding exactly the given grants instead of the workspace's stored
// context; the workspace's business id and name are kept.
//
// Not thread-safe: one console per thread (the runtime behind it is).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/console/operation_registry.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/access/business_context.h"
#include "app/platform/database/database_runtime.h"

namespace kestrova::app {

struct ActingMember {
  std::string role;  // "owner" or "staff"
  std::vector<std::string> grants;
};

// The context as the acting member sees it.
BusinessContext actingContext(const BusinessContext& stored, const ActingMember& member);

inline constexpr const char* kDescribeOperation = "console.describe";

class BusinessConsole {
 public:
  // audit and sync receive what the operations record and queue; all must outlive the console.
  BusinessConsole(DatabaseRuntime& database, const OperationRegistry& registry,
                  MutationAudit& audit, SyncQueue& sync, const Clock& clock,
                  std::optional<ActingMember> actingAs = std::nullopt);

  // The answer to one parsed request.
  Json handle(const Json& request);
  // The answer line (without line end) to one input line.
  std::string runLine(const std::string& line);
  // The next request reads the business context from the database again.
  void forgetBusinessContext() { cachedContext_.reset(); }
  // The page's printing, for the operations that print (it must outlive the console).
  void setPrinting(PrintingAccess* printing) { printing_ = printing; }
  // Where the operations' low-stock notices go from now on (nullptr: nowhere, the default). The
  // sink must outlive the console's requests.
  void setStockAlertSink(StockAlertSink* sink) { stockAlerts_ = sink; }
  // The answer to a failure: its code (null when it has none) and its text in the device's
  // locale. For the requests its owner answers itself around the console (workspace changes).
  Json failure(std::exception_ptr error) const;
  // Who the operations work for, asked before each operation runs and for the locale of a refusal
  // (it must not start database work). Without one the device is empty.
  void setDeviceProvider(std::function<ConsoleDevice()> provider) {
    deviceProvider_ = std::move(provider);
  }

 private:
  Json runOperation(const OperationDefinition& operation, const Json& args);
  BusinessContext businessContext(TransactionContext& transaction);
  Json describeResources(const Json& args) const;
  // The locale of the device the answer goes to ("en" without a device).
  std::string answerLocale() const;

  DatabaseRuntime& database_;
  const OperationRegistry& registry_;
  MutationAudit& audit_;
  SyncQueue& sync_;
  const Clock& clock_;
  std::optional<ActingMember> actingAs_;
  PrintingAccess* printing_ = nullptr;
  StockAlertSink* stockAlerts_ = nullptr;
  std::function<ConsoleDevice()> deviceProvider_;
  // The stored context and the database it was read from.
  std::optional<std::pair<std::string, BusinessContext>> cachedContext_;
};

}  // namespace kestrova::app
