#include "app/platform/database/sql_types.h"

namespace kestrova::app {

std::optional<Json> SqlExecutor::doGetFirst(const std::string& sql, const SqlParams& params) {
  auto rows = doGetAll(sql, params);
  if (rows.empty())
    return std::nullopt;
  return std::move(rows.front());
}

}  // namespace kestrova::app
