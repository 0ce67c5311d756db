// The one place where a console operation hands its transaction to the domain rules, which work on
// their own narrow database surface.
#pragma once

#include "app/console/operation_table.h"
#include "app/domain/store/platform_sql_context.h"

namespace kestrova::app {

inline TransactionSqlContext domainSql(const OperationCall& call) {
  return TransactionSqlContext(call.transaction);
}

// The manifest's permission for action on the resource; std::logic_error when the manifest has
// none (a mistake in a table, found when the registry is built).
std::string manifestPermission(std::string_view resourceKey, std::string_view action);

}  // namespace kestrova::app
