// The narrow database surface the schema code needs: run statements and read rows.
//
// runMigrations sends its own BEGIN, COMMIT, ROLLBACK and PRAGMA statements through execute(),
// so an implementation must pass them through unchanged and must not wrap calls in transactions
// of its own. Implementations are used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::app {

// One SQL value: NULL, an integer, a real or text (blobs are not used by the schema code).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

class MigrationDatabase {
 public:
  virtual ~MigrationDatabase() = default;

  // Runs one or more statements without parameters (schema scripts, transaction control,
  // pragmas). Fails with std::runtime_error carrying the database's message.
  virtual void execute(const std::string& sql) = 0;

  // Runs one statement with positional parameters (?1, ?2, ...) and returns every row, columns in
  // select order. Fails like execute().
  virtual std::vector<SqlRow> query(const std::string& sql,
                                    const std::vector<SqlValue>& params = {}) = 0;
};

// Reading helpers for rows returned by query(); they fail with std::runtime_error on a type
// mismatch rather than guessing.
bool isNull(const SqlValue& value);
std::int64_t asInteger(const SqlValue& value);
std::string asText(const SqlValue& value);

}  // namespace kestrova::app
