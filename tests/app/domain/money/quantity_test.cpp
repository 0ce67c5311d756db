// Exact decimal quantities: numbers enter through their shortest digits, sums and differences are
// exact, and results leave as the nearest number.
#include "app/domain/money/quantity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

Quantity q(double value) {
  return Quantity::fromNumber(value);
}

TEST(QuantityTest, NumbersEnterAsTheDecimalsTheyPrintAs) {
  const struct {
    double number;
    const char* text;
  } cases[] = {{0, "0"},
               {-0.0, "0"},
               {0.1, "0.1"},
               {-2.5, "-2.5"},
               {0.1 + 0.2, "0.30000000000000004"},  // the number itself, not 0.3
               {1e-7, "0.0000001"},
               {123456.789, "123456.789"},
               {1e21, "1000000000000000000000"},
               {9007199254740993.0, "9007199254740992"},
               {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases) {
    EXPECT_EQ(q(c.number).text(), c.text) << c.text;
    EXPECT_EQ(q(c.number).toNumber(), c.number) << c.text;  // and leave as the same number
  }
}

TEST(QuantityTest, SumsAndDifferencesAreExactOnTheDecimals) {
  EXPECT_EQ(q(0.1) + q(0.2), q(0.3));
  EXPECT_EQ((q(0.1) + q(0.2)).toNumber(), 0.3);
  Quantity stock = 10;
  for (int i = 0; i < 100; ++i)
    stock -= q(0.1);
  EXPECT_TRUE(stock.isZero());
  EXPECT_EQ(stock.toNumber(), 0);
  EXPECT_EQ((q(3.3) - q(0.3) * 10).text(), "0.3");
  EXPECT_EQ((q(1e-7) - q(1e21)).text(), "-999999999999999999999.9999999");
  // Comparisons see the decimal values: 0.1 + 0.2 is above 0.3 only as binary numbers.
  EXPECT_LT(q(0.3), q(0.30000000000000004));
  EXPECT_GT(q(0.2), q(0.19999999999999998));
  EXPECT_LT(q(-1), Quantity());
  EXPECT_EQ(std::min(q(0.25), q(0.2)), q(0.2));
  EXPECT_EQ((-q(0.5)).sign(), -1);
  EXPECT_EQ(ratioText(q(0.25).ratio()), "1/4");
}

TEST(QuantityTest, TextIsReadAndBadTextOrNumbersAreRefused) {
  EXPECT_EQ(Quantity::parse("0.10").text(), "0.1");
  EXPECT_EQ(Quantity::parse("-.5").text(), "-0.5");
  EXPECT_EQ(Quantity::parse("+2e3").text(), "2000");
  EXPECT_EQ(Quantity::parse("1.5e-3").text(), "0.0015");
  for (const char* text : {"", "-", ".", "1.", "1..2", "1e", "1e+", "abc", "1 ", "0x10", "1e401"})
    EXPECT_THROW(Quantity::parse(text), MoneyError) << text;
  for (double number : {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()}) {
    try {
      Quantity::fromNumber(number);
      ADD_FAILURE() << "accepted " << number;
    } catch (const MoneyError& error) {
      EXPECT_EQ(error.codeName(), "invalid_quantity");
    }
  }
}

TEST(QuantityTest, GroupedRowsAddUpQuantityTimesCount) {
  Quantity total;
  for (const Json& row :
       {Json{{"quantity", 0.1}, {"count", 30}}, Json{{"quantity", -0.2}, {"count", 15}},
        Json{{"quantity", nullptr}, {"count", 4}}})
    total += groupedQuantity(row);
  EXPECT_TRUE(total.isZero());
  EXPECT_THROW(groupedQuantity(Json{{"quantity", "0.1"}, {"count", 1}}), MoneyError);
}

}  // namespace
}  // namespace kestrova::app
