// Small helpers the inventory sources share: the refusal they throw, a list of ids for an
// IN (...) clause, nullable statement parameters, stored quantities and the business currency as
// stored. Pure functions, except businessCurrency, which reads through the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/money/quantity.h"
#include "app/platform/database/sql_rows.h"
#include "app/platform/database/sql_types.h"
#include "base/json.h"

namespace kestrova::app::inventory_rows {

// Throws InventoryAccountingError(code, text).
[[noreturn]] inline void refuse(const std::string& code, const std::string& text) {
  throw InventoryAccountingError(code, text);
}

// "1,2,3": the ids in ascending order, for an IN (...) clause (integers only, so nothing to quote).
inline std::string idList(const std::set<int64_t>& ids) {
  std::string list;
  for (int64_t id : ids)
    list += (list.empty() ? "" : ",") + std::to_string(id);
  return list;
}

inline Json nullable(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json();
}

inline Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

// A stored quantity column (a number) as the decimal it stands for.
inline Quantity quantityMember(const Json& row, const char* name) {
  return Quantity::fromNumber(row.at(name).get<double>());
}

// The exact sum of stored quantities: statement groups them as groupedQuantity (quantity.h)
// wants, "SELECT <column> AS quantity, count(*) AS count ... GROUP BY <column>".
inline Quantity sumQuantities(SqlExecutor& sql, const std::string& statement,
                              const SqlParams& params = {}) {
  Quantity total;
  for (const Json& group : sql.getAllAsync(statement, params))
    total += groupedQuantity(group);
  return total;
}

// The business currency as stored in the settings row; "USD" before the row exists.
inline std::string businessCurrency(SqlExecutor& sql) {
  const auto row = sql.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  return row ? textMember(*row, "currency") : "USD";
}

}  // namespace kestrova::app::inventory_rows
