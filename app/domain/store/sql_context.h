// The narrow database surface the domain rules need: statements and reads inside the caller's
// transaction, savepoints, and after-commit effects.
//
// Parameters are positional and always bound (never spliced into SQL). A row is a JSON object of
// column name → value (integer, real, text or null) in column order. A failing statement throws
// std::runtime_error with the database's text; the caller's transaction decides what rolls back.
// Implementations are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

struct SqlRunResult {
  int64_t changes = 0;
  int64_t lastInsertRowId = 0;
};

class SqlContext {
 public:
  virtual ~SqlContext() = default;
  virtual SqlRunResult run(const std::string& sql, const Json& params = Json::array()) = 0;
  virtual std::optional<Json> first(const std::string& sql, const Json& params = Json::array()) = 0;
  virtual std::vector<Json> all(const std::string& sql, const Json& params = Json::array()) = 0;
  // Runs work inside a savepoint: released when work returns, rolled back (and the exception
  // passed on) when it throws.
  virtual void withSavepoint(const std::function<void(SqlContext&)>& work) = 0;
  // Runs effect once the outermost transaction has committed (never when it rolls back).
  virtual void afterCommit(std::function<void()> effect) = 0;
};

// Escapes "\", "%" and "_" so that text matches itself in LIKE ... ESCAPE '\'.
std::string escapeLikePattern(const std::string& text);
// "%" + the escaped text + "%": matches any value containing the text.
std::string likeContainsPattern(const std::string& text);

}  // namespace kestrova::app
