/*
 * Checks three steps that turn money text into exact numbers: normalising typed text, parsing it
 * into a fraction, and rounding a fraction to an integer. The tests are independent and share no
 * state; most run a table of inputs through one function. Refusals are expected as MoneyError, and
 * two tests also check its code name. Fractions are compared as reduced text such as "201/200", so
 * no floating-point tolerance enters the comparison.
 */
#include <gtest/gtest.h>

#include "app/domain/money/money_error.h"
#include "app/domain/money/money_text.h"
#include "app/domain/money/ratio.h"

namespace kestrova::app {
namespace {

struct TextCase {
  const char* input;
  char separator;
  const char* expected;  // nullptr: invalid_amount
};

TEST(NormalizeMoneyText, AcceptsTypedFormsAndRejectsMalformedOnes) {
  const TextCase cases[] = {
      {"1,234.5", '.', "1234.5"},
      {"1.234,5", ',', "1234.5"},
      {"12,34", '.', nullptr},  // a group must have three digits
      {"1234,5", '.', nullptr},
      {".5", '.', "0.5"},
      {"-.5", '.', "-0.5"},
      {"+7", '.', "+7"},
      {"5.", '.', nullptr},
      {"-1 234.50", '.', "-1234.50"},
      {"1\u00a0234\u202f567", '.', "1234567"},
      {"\u0661\u066c\u0662\u0663\u0664\u066b\u0665", '.', "1234.5"},  // Arabic-Indic
      {"\u06f1\u06f2", ',', "12"},
      {"  42  ", '.', "42"},
      {"1,234,567.25", '.', "1234567.25"},
      {"1,2345", '.', nullptr},
      {"1234", '.', "1234"},
      {"0012", '.', "0012"},
      {"1.2.3", '.', nullptr},  // "." is the point and may appear once
      {"1,,234", '.', nullptr},
      {"1,234,", '.', nullptr},
      {",234", '.', nullptr},
      {"1|2", '.', nullptr},
      {"1_000", '.', nullptr},
      {"1e5", '.', nullptr},
      {"--1", '.', nullptr},
      {"1-", '.', nullptr},
      {"", '.', nullptr},
      {"-", '.', nullptr},
      {"abc", '.', nullptr},
      {"1,5", ',', "1.5"},
      {"1.5", ',', nullptr},  // with "," as the point, "." groups and "5" is no group of three
  };
  for (const TextCase& testCase : cases) {
    // Every row runs through the same assertions, so the trace is what tells which input failed.
    SCOPED_TRACE(testCase.input);
    const MoneyTextOptions options{testCase.separator};
    if (testCase.expected) {
      EXPECT_EQ(normalizeMoneyText(testCase.input, options), testCase.expected);
    } else {
      // EXPECT_THROW would check the type but not the code name. ADD_FAILURE records the miss and
      // lets the loop go on to the remaining rows, where FAIL would leave the test.
      try {
        normalizeMoneyText(testCase.input, options);
        ADD_FAILURE() << "accepted";
      } catch (const MoneyError& error) {
        EXPECT_EQ(error.codeName(), "invalid_amount");
      }
    }
  }
}

TEST(NormalizeMoneyText, RefusesOverlongTextAndUnknownSeparators) {
  // The length limit is inclusive: 256 characters pass and 257 are refused.
  EXPECT_THROW(normalizeMoneyText(std::string(257, '1')), MoneyError);
  EXPECT_EQ(normalizeMoneyText(std::string(256, '1')).size(), 256u);
  EXPECT_THROW(normalizeMoneyText("1", MoneyTextOptions{';'}), MoneyError);
  EXPECT_THROW(normalizeMoneyInput("\xff"), MoneyError);  // not UTF-8
}

TEST(DecimalRatio, ParsesSignsFractionsAndExponents) {
  EXPECT_EQ(ratioText(decimalRatio("1.005")), "201/200");
  EXPECT_EQ(ratioText(decimalRatio(" -0.5 ")), "-1/2");
  EXPECT_EQ(ratioText(decimalRatio(".25")), "1/4");
  EXPECT_EQ(ratioText(decimalRatio("+3")), "3");
  // An exponent moves the point before reduction: 1.5e2 is 150, and 15E-3 is 15/1000, which
  // reduces to 3/200.
  EXPECT_EQ(ratioText(decimalRatio("1.5e2")), "150");
  EXPECT_EQ(ratioText(decimalRatio("15E-3")), "3/200");
  EXPECT_EQ(ratioText(decimalRatio("1e100")), "1" + std::string(100, '0'));
  // Leading zeros in an exponent do not count against its limit: -0007 is read as -7.
  EXPECT_EQ(ratioText(decimalRatio("1e-0007")), "1/10000000");
  EXPECT_EQ(ratioText(decimalRatio(1.005)), "201/200");  // through JavaScript's text, not binary
  EXPECT_EQ(ratioText(decimalRatio(1e21)), "1000000000000000000000");
  EXPECT_EQ(ratioText(decimalRatio(0.1)), "1/10");
  // Exponents stop at 100 in either direction, so 1e101 fails where 1e100 passed above. A point
  // needs digits after it, but not before it.
  for (const char* bad : {"", " ", "1e101", "1e-101", "e5", "1e", "5.", ".", "1.2.3", "0x10",
                          "Infinity", "NaN", "1,5", "--1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(decimalRatio(std::string_view(bad)), MoneyError);
  }
  EXPECT_THROW(decimalRatio(std::string(257, '1')), MoneyError);
  EXPECT_THROW(decimalRatio(std::numeric_limits<double>::infinity()), MoneyError);
  EXPECT_THROW(decimalRatio(std::numeric_limits<double>::quiet_NaN()), MoneyError);
}

TEST(DecimalRatio, GivenPairsNeedAPositiveDenominatorAndBoundedDigits) {
  EXPECT_EQ(ratioText(decimalRatio(mpz_class(6), mpz_class(4))), "3/2");
  EXPECT_THROW(decimalRatio(mpz_class(1), mpz_class(0)), MoneyError);
  // A negative denominator is refused; the sign is not moved to the numerator.
  EXPECT_THROW(decimalRatio(mpz_class(1), mpz_class(-2)), MoneyError);
  mpz_class huge;
  mpz_ui_pow_ui(huge.get_mpz_t(), 10, 256);  // 257 digits
  EXPECT_THROW(decimalRatio(huge, mpz_class(1)), MoneyError);
  // One less than 10^256 is 256 nines, the longest numerator accepted.
  EXPECT_NO_THROW(decimalRatio(huge - 1, mpz_class(1)));
}

TEST(RoundRatio, RoundsHalfAwayFromZeroOrRejects) {
  struct Case {
    long numerator;
    long denominator;
    long expected;
  };
  // Ties move away from zero, so 5/2 gives 3 and -5/2 gives -3. Below a half the value moves
  // towards zero: 7/3 gives 2 and -1/3 gives 0.
  for (const Case& c : {Case{5, 2, 3}, Case{-5, 2, -3}, Case{7, 3, 2}, Case{-7, 3, -2},
                        Case{1, 3, 0}, Case{-1, 3, 0}, Case{3, 2, 2}, Case{6, 3, 2}}) {
    EXPECT_EQ(roundRatio(c.numerator, c.denominator, Rounding::HalfAwayFromZero), c.expected)
        << c.numerator << "/" << c.denominator;
  }
  // Reject still accepts an exact quotient: 6/3 leaves no remainder, while 7/3 leaves 1 and is
  // refused.
  EXPECT_EQ(roundRatio(6, 3, Rounding::Reject), 2);
  try {
    roundRatio(7, 3, Rounding::Reject);
    FAIL();
  } catch (const MoneyError& error) {
    EXPECT_EQ(error.codeName(), "precision_exceeded");
  }
  EXPECT_THROW(roundRatio(1, 0, Rounding::HalfAwayFromZero), MoneyError);
}

}  // namespace
}  // namespace kestrova::app
