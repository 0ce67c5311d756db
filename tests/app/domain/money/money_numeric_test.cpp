/*
 * Checks the money helpers that take plain doubles and the SQL expression that turns stored units
 * into currency units. The helpers work from the decimal a double prints, so binary error does not
 * shift a rounding step, and refusals are compared by code or message. The SQL part runs the
 * expression in a real in-memory SQLite database, where a value past the limit must abort the
 * query.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>

#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"
#include "app/domain/money/money_numeric.h"
#include "app/domain/money/money_sql.h"

namespace kestrova::app {
namespace {

std::string numericFailureCode(const std::function<void()>& work) {
  try {
    work();
  } catch (const MoneyError& error) {
    return std::string(error.codeName());
  }
  return "";
}

TEST(NumericMoney, UsesTheDecimalTheNumberPrints) {
  // 1.005 * 10000 is 10049.999… in binary; the decimal the number prints is exactly 1.005.
  EXPECT_EQ(toMinorUnits(1.005), 10050);
  // -0.00005 is half a storage unit and rounds away from zero to -1, while 0.00004 is 0.4 units
  // and becomes 0.
  EXPECT_EQ(toMinorUnits(-0.00005), -1);
  EXPECT_EQ(toMinorUnits(0.00004), 0);
  EXPECT_EQ(fromMinorUnits(10050), 1.005);
  EXPECT_EQ(fromMinorUnits(-1), -0.0001);
  EXPECT_EQ(numericFailureCode([] { fromMinorUnits(kMaxMoneyUnits + 1); }), "unsafe_amount");
  EXPECT_EQ(toPostedMinorUnits(0.125), 1300);
  EXPECT_EQ(toPostedMinorUnits(-0.125), -1300);
  // 1.0005 is 10005 units; with three decimals the step is 10, so the tie goes up to 10010.
  EXPECT_EQ(toPostedMinorUnits(1.0005, 3), 10010);
  EXPECT_EQ(roundMoneyAmount(2.675), 2.68);  // binary 2.67499… would round down
  EXPECT_EQ(roundMoneyAmount(-2.675, 1), -2.7);
  // Two limits give different codes: 1e300 is refused as an amount, while 1e15 is readable but its
  // 1e19 units exceed the safe range.
  EXPECT_EQ(numericFailureCode([] { toMinorUnits(1e300); }), "invalid_amount");
  EXPECT_EQ(numericFailureCode([] { toMinorUnits(1e15); }), "unsafe_amount");
  EXPECT_EQ(numericFailureCode([] { toPostedMinorUnits(1, 5); }), "invalid_precision");
}

TEST(NumericMoney, ConvertsDividesAndMultiplies) {
  EXPECT_EQ(convertMinorUnits(1000000, 13000), 13000000000);
  EXPECT_EQ(convertMinorUnits(10000, 1.1), 11000);
  EXPECT_EQ(divideMinorUnits(10000, 3.75), 2700);
  // The third argument sets the precision: 3333.33 units stay 3333 at four decimals, while the
  // division above rounds 2666.67 to whole cents, 2700.
  EXPECT_EQ(divideMinorUnits(10000, 3, 4), 3333);
  EXPECT_EQ(numericFailureCode([] { divideMinorUnits(1, 0); }), "invalid_rate");
  EXPECT_EQ(numericFailureCode([] { convertMinorUnits(1, -1); }), "invalid_rate");
  EXPECT_EQ(numericFailureCode([] { convertMinorUnits(1, std::nan("")); }), "invalid_rate");
  EXPECT_EQ(numericFailureCode([] { convertMinorUnits(kMaxMoneyUnits, 2); }), "unsafe_amount");
  EXPECT_EQ(multiplyMinorUnitsByQuantity(12345, 3), 37000);
  EXPECT_EQ(numericFailureCode([] { multiplyMinorUnitsByQuantity(1, -2); }), "invalid_quantity");
  EXPECT_EQ(toBaseAmount(100, 0.0769), 7.69);
  // Plain double multiplication gives 0.020000000000000004 here, so the exact comparison needs
  // decimal arithmetic.
  EXPECT_EQ(toBaseAmount(0.1, 0.2), 0.02);
}

TEST(NumericMoney, ConversionInputsAndRateToBase) {
  // Equal currencies need no rate and get 1; the codes match only after normalisation.
  const MoneyConversionInput same = normalizeMoneyConversion({"USD", "usd", std::nullopt});
  EXPECT_EQ(same.exchangeRate, 1.0);
  EXPECT_EQ(normalizeMoneyConversion({"SYP", "USD", 0.5}).exchangeRate, 0.5);
  for (const std::optional<double> bad :
       {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-1.0),
        std::optional<double>(INFINITY)}) {
    try {
      normalizeMoneyConversion({"SYP", "USD", bad});
      ADD_FAILURE();
    } catch (const ExchangeRateError& error) {
      EXPECT_STREQ(error.what(), "Exchange rate must be greater than 0");
    }
  }
  // The fields are the rate, the pair it is stated for, then the transaction and base currencies.
  // A pair stated the other way round is inverted exactly, so 4 becomes 1/4.
  EXPECT_EQ(ratioText(normalizeRateToBase({4, "SAR", "USD", "SAR", "USD"})), "4");
  EXPECT_EQ(ratioText(normalizeRateToBase({4, "USD", "SAR", "SAR", "USD"})), "1/4");
  // When transaction and base are the same currency the result is 1, and the rate of 0 is not
  // refused.
  EXPECT_EQ(ratioText(normalizeRateToBase({0, "USD", "SAR", "USD", "USD"})), "1");
  try {
    normalizeRateToBase({4, "EUR", "SAR", "SAR", "USD"});
    ADD_FAILURE();
  } catch (const ExchangeRateError& error) {
    EXPECT_STREQ(error.what(),
                 "Exchange rate direction does not match transaction/base currencies");
  }
  try {
    normalizeRateToBase({-4, "USD", "SAR", "SAR", "USD"});
    ADD_FAILURE();
  } catch (const ExchangeRateError& error) {
    EXPECT_STREQ(error.what(), "Exchange rate must be positive");
  }
}

// Evaluates moneySql over one stored value in a real SQLite database.
struct SqlResult {
  // False when the query gave no row; error then holds SQLite's message and value means nothing.
  bool ok;
  double value;
  std::string error;
};

// storedValue is pasted into the INSERT as SQL text, so pass a numeric literal. Each call works on
// its own in-memory database.
SqlResult evaluateMoneySql(const char* storedValue) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const std::string setup =
      std::string("CREATE TABLE t(amount_minor INTEGER); INSERT INTO t VALUES (") + storedValue +
      ");";
  EXPECT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string query = "SELECT " + moneySql("t.amount_minor") + " FROM t";
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK);
  SqlResult result{false, 0, ""};
  if (sqlite3_step(statement) == SQLITE_ROW) {
    result = {true, sqlite3_column_double(statement, 0), ""};
  } else {
    // Copied before the statement and connection are closed, because SQLite owns the message text.
    result.error = sqlite3_errmsg(db);
  }
  // The statement has to go first: sqlite3_close refuses to close a connection that still has an
  // open statement.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

TEST(MoneySql, GivesCurrencyUnitsOrAbortsBeyondTheSafeRange) {
  EXPECT_DOUBLE_EQ(evaluateMoneySql("12345").value, 1.2345);
  EXPECT_DOUBLE_EQ(evaluateMoneySql("-9007199254740991").value, -900719925474.0991);
  const SqlResult unsafe = evaluateMoneySql("9007199254740992");
  EXPECT_FALSE(unsafe.ok);
  EXPECT_EQ(unsafe.error, "integer overflow");
  // The smallest 64-bit integer has no positive counterpart, so a range check that takes the
  // absolute value meets its edge case here.
  EXPECT_FALSE(evaluateMoneySql("-9223372036854775808").ok);
  // A column name cannot be bound as a parameter and becomes part of the query text, so moneySql
  // has to refuse what is not a plain name. One table prefix is accepted, as in t.amount_minor,
  // but two dots are not.
  EXPECT_THROW(moneySql("amount_minor); DROP TABLE t; --"), std::invalid_argument);
  EXPECT_THROW(moneySql(""), std::invalid_argument);
  EXPECT_THROW(moneySql("a.b.c"), std::invalid_argument);
}

}  // namespace
}  // namespace kestrova::app
