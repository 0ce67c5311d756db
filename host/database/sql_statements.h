// The three statement commands' SQL work on one connection, with the value mapping between JSON
// and SQL.
//
// JSON to SQL (parameters, bound positionally 1, 2, 3, ...): null → NULL, true/false → 1/0,
// integers within the signed 64-bit range → INTEGER, larger integers and other numbers → REAL,
// strings → TEXT, arrays and objects are refused. The number of parameters must equal the
// statement's parameter count.
// SQL to JSON (rows): NULL → null, INTEGER → integer, REAL → number (non-finite → null), TEXT →
// string (invalid UTF-8 replaced by U+FFFD), BLOB → array of byte values. A row is an object with
// the columns as members in ascending byte order of their names; of two columns with the same
// name the later one's value is kept.
//
// Every function throws CommandError with its command's message (database_messages.h).
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "host/database/sqlite_connection.h"

namespace kestrova::host {

// Throws CommandError("SQLite parameters must be scalar values.") when params (an array, or
// nullptr for none) holds an array or an object.
void checkScalarParameters(const Json* params);

void execStatements(SqliteConnection& connection, const std::string& sql);
// {"changes": n, "lastInsertRowId": id}
Json runStatement(SqliteConnection& connection, const std::string& sql, const Json* params);
// An array of row objects.
Json queryStatement(SqliteConnection& connection, const std::string& sql, const Json* params);

}  // namespace kestrova::host
