// The currencies in use, kept by triggers so that reading them costs one small table read.
//
// currency_uses holds, per stored code text, how many rows of the listed currency columns carry it
// (money accounts, documents, payments, journal lines, exchange rates). Every insert, delete and
// change of one of those columns adjusts the count in the same statement, so the table always
// equals a count over the rows themselves. Codes are stored as written; readers normalise them and
// ignore counts of zero.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct CurrencyUseColumn {
  std::string_view table;
  std::string_view column;
};

// The currency columns whose values count as in use.
const std::vector<CurrencyUseColumn>& currencyUseColumns();

// CREATE TRIGGER IF NOT EXISTS statements keeping currency_uses in step with every listed column.
std::string currencyUseTriggersSql();

// Recounts currency_uses from the rows (for databases that had rows before the triggers).
std::string recountCurrencyUsesSql();

}  // namespace kestrova::app
