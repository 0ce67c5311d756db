// The executor of plain access (declared in transaction_coordinator.h).
#include "app/platform/database/transaction_coordinator.h"

#include "app/platform/database/database_errors.h"
#include "app/platform/database/scoped_sql.h"

namespace kestrova::app {

void PlainAccessExecutor::control(const std::string&) {
  throw DatabaseError(database_text::kStandaloneControl);
}

void PlainAccessExecutor::exec(const std::string& sql) {
  checkScopedSql(sql);
  adapter_.control(sql);
}

RunResult PlainAccessExecutor::doRun(const std::string& sql, const SqlParams& params) {
  checkScopedSql(sql);
  return adapter_.run(sql, params);
}

std::vector<Json> PlainAccessExecutor::doGetAll(const std::string& sql, const SqlParams& params) {
  checkPlainRead(sql, params);
  return adapter_.getAll(sql, params);
}

}  // namespace kestrova::app
