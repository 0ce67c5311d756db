#include "host/database/sql_statements.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "base/utf16.h"
#include "host/core/command.h"
#include "host/database/database_messages.h"

namespace kestrova::host {
namespace messages = database_messages;
namespace {

[[noreturn]] void fail(const char* prefix, const std::string& text) {
  throw CommandError(prefix + text);
}

// Binds every parameter; throws SqliteError with the reason.
void bindParameters(sqlite3_stmt* statement, const Json* params) {
  const int expected = sqlite3_bind_parameter_count(statement);
  const size_t given = params == nullptr ? 0 : params->size();
  if (given != static_cast<size_t>(expected)) {
    throw SqliteError("wrong number of parameters: " + std::to_string(given) +
                      " given, the statement takes " + std::to_string(expected));
  }
  for (int index = 1; index <= expected; ++index) {
    const Json& value = (*params)[static_cast<size_t>(index - 1)];
    int code = SQLITE_OK;
    if (value.is_null()) {
      code = sqlite3_bind_null(statement, index);
    } else if (value.is_boolean()) {
      code = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
    } else if (value.is_number_unsigned()) {
      const uint64_t number = value.get<uint64_t>();
      code = number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? sqlite3_bind_int64(statement, index, static_cast<int64_t>(number))
                 : sqlite3_bind_double(statement, index, static_cast<double>(number));
    } else if (value.is_number_integer()) {
      code = sqlite3_bind_int64(statement, index, value.get<int64_t>());
    } else if (value.is_number_float()) {
      code = sqlite3_bind_double(statement, index, value.get<double>());
    } else if (value.is_string()) {
      // The parameters outlive the statement's use (StatementUse clears the bindings).
      const std::string& text = value.get_ref<const std::string&>();
      code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
    } else {
      throw CommandError(messages::kParametersNotScalar);
    }
    if (code != SQLITE_OK)
      throw SqliteError(sqlite3_errstr(code), code);
  }
}

Json columnValue(sqlite3* db, sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Json(static_cast<int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT: {
      const double number = sqlite3_column_double(statement, column);
      return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      if (text == nullptr)
        fail(messages::kColumnReadFailed, sqlite3_errmsg(db));
      const std::string_view bytes(text,
                                   static_cast<size_t>(sqlite3_column_bytes(statement, column)));
      return validUtf8PrefixLength(bytes) == bytes.size() ? Json(bytes) : Json(toValidUtf8(bytes));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      if (bytes == nullptr && size > 0)
        fail(messages::kColumnReadFailed, sqlite3_errmsg(db));
      Json array = Json::array();
      auto& items = array.get_ref<Json::array_t&>();
      items.reserve(size);
      for (size_t i = 0; i < size; ++i)
        items.emplace_back(static_cast<uint64_t>(bytes[i]));
      return array;
    }
    default:
      return Json(nullptr);
  }
}

// The row members in ascending order of name, each with the column it is read from (the later
// column for duplicate names).
std::vector<std::pair<std::string, int>> rowMembers(sqlite3* db, sqlite3_stmt* statement) {
  std::map<std::string, int> byName;
  const int count = sqlite3_column_count(statement);
  for (int column = 0; column < count; ++column) {
    const char* name = sqlite3_column_name(statement, column);
    if (name == nullptr)
      fail(messages::kColumnReadFailed, sqlite3_errmsg(db));
    byName[toValidUtf8(name)] = column;
  }
  return {byName.begin(), byName.end()};
}

}  // namespace

void checkScalarParameters(const Json* params) {
  if (params == nullptr)
    return;
  for (const Json& value : *params) {
    if (value.is_structured())
      throw CommandError(messages::kParametersNotScalar);
  }
}

void execStatements(SqliteConnection& connection, const std::string& sql) {
  try {
    connection.execBatch(sql);
  } catch (const SqliteError& error) {
    fail(messages::kExecFailed, error.what());
  }
}

Json runStatement(SqliteConnection& connection, const std::string& sql, const Json* params) {
  checkScalarParameters(params);
  try {
    sqlite3_stmt* statement = connection.prepareCached(sql);
    // A writing statement that returns rows (RETURNING) would write before the row shows that
    // it belongs to a query; refuse it before it runs so that a failure never hides a write.
    if (sqlite3_column_count(statement) > 0 && sqlite3_stmt_readonly(statement) == 0)
      throw SqliteError("the statement returns rows; run it as a query");
    StatementUse use(statement);
    bindParameters(statement, params);
    const int code = sqlite3_step(statement);
    if (code == SQLITE_ROW)
      throw SqliteError("the statement returned a row; run it as a query");
    if (code != SQLITE_DONE)
      throw SqliteError(connection.lastErrorText(), code);
  } catch (const SqliteError& error) {
    fail(messages::kRunFailed, error.what());
  }
  Json result = Json::object();
  result["changes"] = connection.changes();
  result["lastInsertRowId"] = connection.lastInsertRowId();
  return result;
}

Json queryStatement(SqliteConnection& connection, const std::string& sql, const Json* params) {
  checkScalarParameters(params);
  sqlite3_stmt* statement = nullptr;
  try {
    statement = connection.prepareCached(sql);
  } catch (const SqliteError& error) {
    fail(messages::kQueryPrepareFailed, error.what());
  }
  StatementUse use(statement);
  try {
    bindParameters(statement, params);
  } catch (const SqliteError& error) {
    fail(messages::kQueryFailed, error.what());
  }

  sqlite3* db = connection.handle();
  Json rows = Json::array();
  int code = sqlite3_step(statement);
  if (code == SQLITE_DONE)
    return rows;
  if (code != SQLITE_ROW)
    fail(messages::kRowReadFailed, connection.lastErrorText());
  // The columns are read after the first step: a cached statement whose tables changed since it
  // was prepared (a column added, a table rebuilt in another order) is prepared again inside the
  // step, and only then do its names and positions describe the rows.
  const auto members = rowMembers(db, statement);
  auto& rowList = rows.get_ref<Json::array_t&>();
  while (code == SQLITE_ROW) {
    // Members are unique and already sorted, so they are appended without the lookup that
    // insertion by key would make.
    Json::object_t fields;
    auto& list = static_cast<std::vector<std::pair<const std::string, Json>>&>(fields);
    list.reserve(members.size());
    for (const auto& [name, column] : members)
      list.emplace_back(name, columnValue(db, statement, column));
    rowList.emplace_back(std::move(fields));
    code = sqlite3_step(statement);
  }
  if (code != SQLITE_DONE)
    fail(messages::kRowReadFailed, connection.lastErrorText());
  return rows;
}

}  // namespace kestrova::host
