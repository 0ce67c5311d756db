// What business code sees of a database: statements with positional parameters and plain JSON
// rows. STABLE INTERFACE: schema, migrations and the business domain build on these types.
//
// Rows are JSON objects whose members are the columns in ascending order of name (the host's
// query result); values are null, integers, numbers, strings or arrays of bytes (BLOBs).
// Parameters bind positionally: JSON null, booleans, numbers and strings; an array or object is
// refused by the host ("SQLite parameters must be scalar values.").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

using SqlParams = std::vector<Json>;

struct RunResult {
  int64_t changes = 0;
  int64_t lastInsertRowId = 0;
};

// The workspace a unit of database work is bound to.
struct WorkspaceIdentity {
  std::string accountId;
  std::string databaseName;
  bool operator==(const WorkspaceIdentity&) const = default;
};

// Statements, one at a time. Every failure throws (an AppError carrying the host's text, or one
// of the errors of database_errors.h).
class SqlExecutor {
 public:
  virtual ~SqlExecutor() = default;

  RunResult runAsync(const std::string& sql, const SqlParams& params = {}) {
    return doRun(sql, params);
  }
  // The first row, or nullopt when there is none.
  std::optional<Json> getFirstAsync(const std::string& sql, const SqlParams& params = {}) {
    return doGetFirst(sql, params);
  }
  std::vector<Json> getAllAsync(const std::string& sql, const SqlParams& params = {}) {
    return doGetAll(sql, params);
  }

 protected:
  virtual RunResult doRun(const std::string& sql, const SqlParams& params) = 0;
  virtual std::optional<Json> doGetFirst(const std::string& sql, const SqlParams& params);
  virtual std::vector<Json> doGetAll(const std::string& sql, const SqlParams& params) = 0;
};

// A whole database handle: statements plus batches without parameters (used by migrations, which
// send their own BEGIN / COMMIT / ROLLBACK).
class SqlDatabase : public SqlExecutor {
 public:
  void execAsync(const std::string& sql) { doExec(sql); }

 protected:
  virtual void doExec(const std::string& sql) = 0;
};

}  // namespace kestrova::app
