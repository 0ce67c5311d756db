// The stored money columns of the schema and the guards generated from them.
//
// Every listed column holds a signed integer count of 1/10,000 of its currency unit within
// +-(2^53 - 1). The money_safe_<table>_insert and money_safe_<table>_update triggers abort with
// "Unsafe money storage" when one of them receives anything else (NULL stays allowed where the
// column allows it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

inline constexpr std::string_view kUnsafeMoneyStorage = "Unsafe money storage";
inline constexpr long long kMaxMoneyUnits = 9007199254740991LL;

struct MoneyColumns {
  std::string_view table;
  std::vector<std::string_view> columns;
};

// Table -> money columns, in schema order.
const std::vector<MoneyColumns>& moneyColumns();

// CREATE TRIGGER IF NOT EXISTS statements of both guards of every money table.
std::string moneySafeTriggersSql();

}  // namespace kestrova::app
