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

#include "app/platform/schema/money_storage.h"

namespace kestrova::app {

inline constexpr std::string_view kUnsafeMoneyStorage = "Unsafe money storage";

struct MoneyColumns {
  std::string_view table;
  std::vector<std::string_view> columns;
};

// Table -> money columns, in schema order: every column whose name ends in _minor, of every table
// (a schema test fails for any such column missing here), except the settlement amounts of
// payment_allocations, which have a stricter guard of their own ("Invalid settlement money").
const std::vector<MoneyColumns>& moneyColumns();

// CREATE TRIGGER IF NOT EXISTS statements of both guards of every money table.
std::string moneySafeTriggersSql();

// The same after dropping the guards a database already has, for upgrades whose guards were
// generated from a shorter list.
std::string replaceMoneySafeTriggersSql();

}  // namespace kestrova::app
