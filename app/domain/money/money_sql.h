// SQL expressions over stored money columns.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

// An SQL expression giving the column's value in currency units (column / 10000.0). When the
// stored integer's magnitude exceeds kMaxMoneyUnits (money_storage.h) the expression evaluates
// ABS(-9223372036854775808), which makes SQLite abort the query with an integer-overflow error
// instead of returning an imprecise value. The column must be an identifier, optionally qualified
// ("amount_minor", "jl.amount_minor"); anything else fails std::invalid_argument, so no outside
// text can become SQL through it.
std::string moneySql(std::string_view column);

}  // namespace kestrova::app
