/*
 * Lets domain rules run SQL through the platform's database objects. Both adapters check the JSON
 * parameters, pass the statement on and translate the platform's result. The transaction adapter
 * also forwards savepoints and after-commit effects, while the executor adapter throws for both.
 */
#include "app/domain/store/platform_sql_context.h"

#include <stdexcept>

namespace kestrova::app {
namespace {

SqlParams paramsOf(const Json& params) {
  // Without this check an object or a single scalar would iterate too and be bound as if it were a
  // list.
  if (!params.is_array())
    throw std::invalid_argument("SQL parameters must be a list");
  return SqlParams(params.begin(), params.end());
}

SqlRunResult resultOf(const RunResult& result) {
  return SqlRunResult{result.changes, result.lastInsertRowId};
}

}  // namespace

SqlRunResult TransactionSqlContext::run(const std::string& sql, const Json& params) {
  return resultOf(context_.runAsync(sql, paramsOf(params)));
}

std::optional<Json> TransactionSqlContext::first(const std::string& sql, const Json& params) {
  return context_.getFirstAsync(sql, paramsOf(params));
}

std::vector<Json> TransactionSqlContext::all(const std::string& sql, const Json& params) {
  return context_.getAllAsync(sql, paramsOf(params));
}

void TransactionSqlContext::withSavepoint(const std::function<void(SqlContext&)>& work) {
  context_.withSavepoint([&](TransactionContext& inner) {
    // The work gets an adapter over the savepoint's own context, so its statements run there. The
    // adapter lives on this stack frame, so the work must not keep the reference.
    TransactionSqlContext nested(inner);
    work(nested);
  });
}

void TransactionSqlContext::afterCommit(std::function<void()> effect) {
  context_.afterCommit(std::move(effect));
}

SqlRunResult ExecutorSqlContext::run(const std::string& sql, const Json& params) {
  return resultOf(executor_.runAsync(sql, paramsOf(params)));
}

std::optional<Json> ExecutorSqlContext::first(const std::string& sql, const Json& params) {
  return executor_.getFirstAsync(sql, paramsOf(params));
}

std::vector<Json> ExecutorSqlContext::all(const std::string& sql, const Json& params) {
  return executor_.getAllAsync(sql, paramsOf(params));
}

void ExecutorSqlContext::withSavepoint(const std::function<void(SqlContext&)>&) {
  throw std::logic_error("Savepoints need a transaction context");
}

void ExecutorSqlContext::afterCommit(std::function<void()>) {
  throw std::logic_error("After-commit effects need a transaction context");
}

}  // namespace kestrova::app
