// What a module publishes to the console: its resource definition and a short table of operations.
//
// An operation is named "<resource>.<operation>" ("exchange-rates.create"), needs one permission
// of the resource manifest, reads or writes, declares its arguments, reads them into the domain's
// own record and runs on that record inside the transaction the console opened for it. The console
// checks the permission and the arguments before reading; a module's table never parses JSON by
// hand and never opens a transaction of its own.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/console/arguments.h"
#include "app/console/resource_definition.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/access/business_context.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

enum class OperationKind { Read, Write };

class PrintingAccess;

// Work an operation leaves for after its transaction has committed (printing what it read or
// wrote): each step runs outside the transaction, in order, with the answer so far, and returns
// the answer. Nothing runs when the transaction rolled back.
class AfterCommit {
 public:
  void add(std::function<Json(Json answer)> step) { steps_.push_back(std::move(step)); }
  Json run(Json answer) {
    for (auto& step : steps_)
      answer = step(std::move(answer));
    return answer;
  }

 private:
  std::vector<std::function<Json(Json)>> steps_;
};

// What a running operation may use: its transaction, the business context it was checked against
// and the domain services (permission check, audit, clock) of that context; the page's printing
// (null when the console has none) and the steps to run after the commit.
struct OperationCall {
  TransactionContext& transaction;
  const BusinessContext& business;
  const DomainServices& services;
  PrintingAccess* printing = nullptr;
  AfterCommit* afterCommit = nullptr;
};

struct OperationDefinition {
  std::string name;
  std::string permission;
  OperationKind kind = OperationKind::Read;
  std::vector<ArgumentDefinition> arguments;
  // Reads the checked arguments and runs the operation; returns the answer's "ok" value.
  std::function<Json(const Arguments& arguments, const OperationCall& call)> run;
};

// An operation whose arguments are read into Record before it runs (the usual form of a table
// entry): read turns Arguments into the domain's record, run does the work on it.
template <typename Record>
OperationDefinition operation(std::string name, std::string permission, OperationKind kind,
                              std::vector<ArgumentDefinition> arguments,
                              std::function<Record(const Arguments&)> read,
                              std::function<Json(const OperationCall&, const Record&)> run) {
  OperationDefinition definition{std::move(name), std::move(permission), kind, std::move(arguments),
                                 nullptr};
  definition.run = [read = std::move(read), run = std::move(run)](const Arguments& arguments,
                                                                  const OperationCall& call) {
    const Record record = read(arguments);
    return run(call, record);
  };
  return definition;
}

// A module's resource and operations. Its failures need no table: every domain error is an
// AppError, which the console answers with its code and user message.
struct ModuleTable {
  ResourceDefinition resource;
  std::vector<OperationDefinition> operations;
};

}  // namespace kestrova::app
