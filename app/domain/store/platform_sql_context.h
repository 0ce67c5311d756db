// SqlContext over the business core runtime's database access: a transaction context (the usual
// case: withDatabaseTransaction's work) or a plain executor (the runtime's accounting
// initialisation hook, where statements autocommit).
#pragma once

#include "app/domain/store/sql_context.h"
#include "app/platform/database/sql_types.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// Statements, savepoints and after-commit effects of one transaction context.
class TransactionSqlContext final : public SqlContext {
 public:
  explicit TransactionSqlContext(TransactionContext& context) : context_(context) {}
  SqlRunResult run(const std::string& sql, const Json& params) override;
  std::optional<Json> first(const std::string& sql, const Json& params) override;
  std::vector<Json> all(const std::string& sql, const Json& params) override;
  void withSavepoint(const std::function<void(SqlContext&)>& work) override;
  void afterCommit(std::function<void()> effect) override;

 private:
  TransactionContext& context_;
};

// Plain access: no transaction, so savepoints and after-commit effects are refused
// (std::logic_error); only reads and single statements belong here.
class ExecutorSqlContext final : public SqlContext {
 public:
  explicit ExecutorSqlContext(SqlExecutor& executor) : executor_(executor) {}
  SqlRunResult run(const std::string& sql, const Json& params) override;
  std::optional<Json> first(const std::string& sql, const Json& params) override;
  std::vector<Json> all(const std::string& sql, const Json& params) override;
  void withSavepoint(const std::function<void(SqlContext&)>& work) override;
  void afterCommit(std::function<void()> effect) override;

 private:
  SqlExecutor& executor_;
};

}  // namespace kestrova::app
