// Which SQL a scoped executor (a transaction context or plain access) may send.
//
// Transaction control and connection lifecycle belong to the coordinator: a statement that begins
// (after leading white space and comments, case-insensitively, as a whole word) with BEGIN, COMMIT,
// END, ROLLBACK, SAVEPOINT, RELEASE, ATTACH, DETACH, VACUUM or PRAGMA is refused with
// "Transaction and lifecycle SQL is not allowed on a scoped executor.". Plain-access reads may in
// addition run exactly PRAGMA integrity_check, quick_check or foreign_key_check (optional
// semicolon) without parameters. Thread-safe (pure functions).
#pragma once

#include <string_view>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

bool isLifecycleSql(std::string_view sql);
bool isAllowedCheckPragma(std::string_view sql, const SqlParams& params);

// Throw DatabaseError with the scoped-executor text when the rule refuses the statement.
void checkScopedSql(std::string_view sql);
void checkPlainRead(std::string_view sql, const SqlParams& params);

}  // namespace kestrova::app
