#include <gtest/gtest.h>

#include <functional>

#include "app/domain/money/currency.h"
#include "app/domain/money/exchange_quote.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

// The code of the MoneyError that work throws, or "" when it succeeds.
std::string failureCode(const std::function<void()>& work) {
  // Only MoneyError becomes a code. Another exception type leaves this helper, and GoogleTest
  // reports the test as failed.
  try {
    work();
  } catch (const MoneyError& error) {
    return std::string(error.codeName());
  }
  return "";
}

TEST(MoneyErrors, CarryTheirCodesTextsAndKeys) {
  const MoneyError error(MoneyErrorCode::PrecisionExceeded);
  EXPECT_STREQ(error.what(), "Use fewer decimal places for this amount.");
  // The message key is a prefix plus the code name, and the currency settings error below follows
  // the same pattern with its own prefix.
  EXPECT_EQ(error.messageKey(), "money.errors.precision_exceeded");
  EXPECT_STREQ(MoneyError(MoneyErrorCode::UnsafeAmount).what(),
               "Enter an amount within the supported range.");
  const CurrencySettingsError locked(CurrencySettingsErrorCode::BaseLocked);
  EXPECT_EQ(locked.messageKey(), "currencySettings.errors.base_locked");
  EXPECT_STREQ(locked.what(),
               "The base currency cannot change after accounting or inventory data exists.");
}

TEST(ParseMoney, TypedAmountsBecomeStorageUnits) {
  // 1234.5 times 10000 gives 12345000 units; the comma only groups digits.
  EXPECT_EQ(parseMoneyAmount("1,234.5", "USD").units, 12345000);
  EXPECT_EQ(parseMoneyAmount("1.234,5", "usd", MoneyTextOptions{','}).units, 12345000);
  EXPECT_EQ(parseMoneyAmount("1.234,5", "usd", MoneyTextOptions{','}).currency, "USD");
  EXPECT_EQ(parseMoneyAmount(".5", "USD").units, 5000);
  // With "," as the point, "." groups digits even in an otherwise plain text.
  EXPECT_EQ(parseMoneyAmount("1.234", "USD", MoneyTextOptions{','}).units, 12340000);
  // Without options the point is decimal, so the same text gives 1.234 and not 1234. Three
  // decimals are allowed because the currency is JOD.
  EXPECT_EQ(parseMoneyAmount("1.234", "JOD").units, 12340);
  EXPECT_EQ(parseMoneyAmount(" 12.5 ", "USD").units, 125000);
  // A group separator must be followed by three digits, so this is refused and not read as 1234 or
  // 12.34.
  EXPECT_EQ(failureCode([] { parseMoneyAmount("12,34", "USD"); }), "invalid_amount");
  // Digits may be missing before the point, as in .5 above, but not after it.
  EXPECT_EQ(failureCode([] { parseMoneyAmount("5.", "USD"); }), "invalid_amount");
  // Accounting precision: USD has 2 decimals, JOD 3; unit prices take up to 4.
  EXPECT_EQ(failureCode([] { parseMoneyAmount("1.005", "USD"); }), "precision_exceeded");
  EXPECT_EQ(parseMoneyAmount("1.005", "JOD").units, 10050);
  EXPECT_EQ(parseMoneyUnitPrice("1.005", "USD").units, 10050);
}

TEST(ParseMoney, RefusesBadCurrenciesAndUnsafeAmounts) {
  EXPECT_EQ(failureCode([] { parseMoneyUnitPrice("1.00005", "USD"); }), "precision_exceeded");
  // Two letters are not a currency code at all, while GBP is well formed but not in the table; the
  // codes tell these apart.
  EXPECT_EQ(failureCode([] { parseMoneyAmount("1", "US"); }), "invalid_currency");
  EXPECT_EQ(failureCode([] { parseMoneyAmount("1", "GBP"); }), "unsupported_currency");
  // The limit is 9007199254740991 units, or 900719925474.0991. With two decimals the largest
  // amount is therefore .09, and .10 already passes the limit.
  EXPECT_EQ(parseMoneyAmount("900719925474.09", "USD").units, 9007199254740900);
  EXPECT_EQ(parseMoneyUnitPrice("900719925474.0991", "USD").units, kMaxMoneyUnits);
  EXPECT_EQ(failureCode([] { parseMoneyUnitPrice("900719925474.0992", "USD"); }), "unsafe_amount");
  EXPECT_EQ(failureCode([] { parseMoneyAmount("-900719925474.10", "USD"); }), "unsafe_amount");
}

TEST(MoneyValues, AreCheckedByEveryOperation) {
  // A Money built directly skips the normalising factories, so operations must check scale, code
  // and range themselves. Lower case is accepted by the parsers but not inside a Money value.
  EXPECT_EQ(failureCode([] { postMoneyAmount(Money{1, "USD", 2}); }), "scale_mismatch");
  EXPECT_EQ(failureCode([] { postMoneyAmount(Money{1, "usd", 4}); }), "invalid_currency");
  EXPECT_EQ(failureCode([] {
              postMoneyAmount(Money{kMaxMoneyUnits + 1, "USD", 4});
            }),
            "unsafe_amount");
  EXPECT_EQ(failureCode([] { moneyFromUnits(-kMaxMoneyUnits - 1, "USD"); }), "unsafe_amount");
  EXPECT_EQ(moneyFromUnits(-0, " eur ").currency, "EUR");
  EXPECT_EQ(moneyFromDecimal("12.3456", "USD").units, 123456);
  // The double 0.1 has no exact binary form, yet it must count as one decimal place and not fail
  // as too precise.
  EXPECT_EQ(moneyFromDecimal(0.1, "USD").units, 1000);
  EXPECT_EQ(failureCode([] { moneyFromDecimal("0.00001", "USD"); }), "precision_exceeded");
}

TEST(PostMoney, RoundsHalfAwayFromZeroToTheCurrencyPrecision) {
  // USD posts in steps of 100 units: 1250 lies halfway between 1200 and 1300 and goes away from
  // zero, so the negative amount gives -1300.
  EXPECT_EQ(postMoneyAmount(moneyFromDecimal("0.125", "USD")).units, 1300);
  EXPECT_EQ(postMoneyAmount(moneyFromDecimal("-0.125", "USD")).units, -1300);
  EXPECT_EQ(postMoneyAmount(moneyFromDecimal("0.1249", "USD")).units, 1200);
  EXPECT_EQ(postMoneyAmount(moneyFromDecimal("-0.0049", "USD")).units, 0);
  // JOD keeps three decimals, so the step is 10 units and 1235 becomes 1240.
  EXPECT_EQ(postMoneyAmount(moneyFromDecimal("0.1235", "JOD")).units, 1240);
  // Near the limit: ...0949 rounds down to ...0900, ...0951 would round up beyond the safe range.
  EXPECT_EQ(postMoneyAmount(moneyFromUnits(9007199254740949, "USD")).units, 9007199254740900);
  EXPECT_EQ(failureCode([] { postMoneyAmount(moneyFromUnits(9007199254740951, "USD")); }),
            "unsafe_amount");
  // Even a valid amount can fail to post: 991 at the end rounds away from zero to the next
  // thousand, 9 units past the limit. The range has to be checked after rounding.
  EXPECT_EQ(failureCode([] { postMoneyAmount(moneyFromUnits(-kMaxMoneyUnits, "USD")); }),
            "unsafe_amount");
}

TEST(QuantizeMoney, StepsByPrecisionAndValidatesIt) {
  const Money money = moneyFromUnits(12345, "USD");
  // The precision is the number of decimals kept. For 1.2345, precision 0 means steps of 10000
  // units and gives 10000; precision 3 means steps of 10, where the tie 12345 goes up to 12350.
  EXPECT_EQ(quantizeMoney(money, 0, Rounding::HalfAwayFromZero).units, 10000);
  EXPECT_EQ(quantizeMoney(money, 3, Rounding::HalfAwayFromZero).units, 12350);
  // Reject passes when nothing would be lost, and precision 4 is the storage scale itself. At
  // precision 3 the last digit 5 would be dropped, so it refuses.
  EXPECT_EQ(quantizeMoney(money, 4, Rounding::Reject).units, 12345);
  EXPECT_EQ(failureCode([&] { quantizeMoney(money, 3, Rounding::Reject); }), "precision_exceeded");
  EXPECT_EQ(failureCode([&] { quantizeMoney(money, 5, Rounding::Reject); }), "invalid_precision");
  EXPECT_EQ(failureCode([&] { quantizeMoney(money, -1, Rounding::Reject); }), "invalid_precision");
}

TEST(MoneyText, PrintsFixedDecimals) {
  EXPECT_EQ(moneyToDecimalString(moneyFromUnits(-12345000, "USD")), "-1234.5000");
  EXPECT_EQ(moneyToDecimalString(moneyFromUnits(-12345000, "USD"), 2), "-1234.50");
  // The whole part is 0 and cannot carry the minus, so the sign has to be written separately.
  EXPECT_EQ(moneyToDecimalString(moneyFromUnits(-50, "USD")), "-0.0050");
  EXPECT_EQ(moneyToDecimalString(moneyFromUnits(20000, "USD"), 0), "2");
  EXPECT_EQ(moneyToDecimalString(moneyFromUnits(kMaxMoneyUnits, "USD")), kMaxMoneyDecimal);
  EXPECT_EQ(moneyToDecimalString(moneyFromUnits(-kMaxMoneyUnits, "USD")),
            "-" + std::string(kMaxMoneyDecimal));
  // Printing never rounds: 1.2345 does not fit two decimals, so the call refuses.
  EXPECT_EQ(failureCode([] { moneyToDecimalString(moneyFromUnits(12345, "USD"), 2); }),
            "precision_exceeded");
}

TEST(SumAndMultiply, StayInOneCurrencyAndRoundOnce) {
  // 100 - 250 + 7 gives -143; the lower-case code is normalised before it is compared with the
  // parts.
  const Money sum = sumMoneyAmounts(
      "usd", {moneyFromUnits(100, "USD"), moneyFromUnits(-250, "USD"), moneyFromUnits(7, "USD")});
  EXPECT_EQ(sum, moneyFromUnits(-143, "USD"));
  // An empty list still gives a valid zero, because the currency is passed on its own and not
  // taken from the first part.
  EXPECT_EQ(sumMoneyAmounts("USD", {}).units, 0);
  EXPECT_EQ(failureCode([] {
              sumMoneyAmounts("USD", {moneyFromUnits(1, "USD"), moneyFromUnits(1, "EUR")});
            }),
            "currency_mismatch");
  EXPECT_EQ(
      failureCode([] {
        sumMoneyAmounts("USD", {moneyFromUnits(kMaxMoneyUnits, "USD"), moneyFromUnits(1, "USD")});
      }),
      "unsafe_amount");
  const Money price = moneyFromUnits(12345, "USD");                             // 1.2345
  EXPECT_EQ(multiplyMoneyByQuantity(price, std::string("3"), 2).units, 37000);  // 3.7035 → 3.70
  // 12345 times 0.5 is 6172.5 units, a tie that rounds away from zero to 6173.
  EXPECT_EQ(multiplyMoneyByQuantity(price, 0.5, 4).units, 6173);  // 0.61725 → 0.6173
  EXPECT_EQ(multiplyMoneyByQuantity(price, std::string("0"), 2).units, 0);
  EXPECT_EQ(failureCode([&] { multiplyMoneyByQuantity(price, -1.0, 2); }), "invalid_quantity");
  EXPECT_EQ(failureCode([&] { multiplyMoneyByQuantity(price, std::string("x"), 2); }),
            "invalid_quantity");
}

TEST(ConvertMoney, MultipliesOrDividesAndRoundsToTheTarget) {
  const Money ten = moneyFromUnits(10, "USD");
  // 10 units are 0.0010 USD, less than half a cent, so even an unchanged currency is rounded when
  // it posts.
  EXPECT_EQ(convertMoneyAmount({ten, "USD", std::string("1")}).units, 0)
      << "same currency at rate 1 posts to the currency's precision";
  EXPECT_EQ(convertMoneyAmount({moneyFromUnits(100000, "USD"), "usd", 1.0}).units, 100000);
  // Within one currency the rate has to be exactly 1; another value is refused and not applied.
  EXPECT_EQ(failureCode([&] { convertMoneyAmount({ten, "USD", 1.5}); }), "invalid_rate");
  EXPECT_EQ(failureCode([&] { convertMoneyAmount({ten, "EUR", 0.0}); }), "invalid_rate");
  EXPECT_EQ(failureCode([&] { convertMoneyAmount({ten, "EUR", -2.0}); }), "invalid_rate");
  EXPECT_EQ(failureCode([&] {
              convertMoneyAmount({ten, "EUR", std::string("abc")});
            }),
            "invalid_rate");
  // A cast can put a value outside the enum, which must be refused and not treated as one of the
  // two directions.
  EXPECT_EQ(failureCode([&] {
              convertMoneyAmount({ten, "EUR", 2.0, static_cast<ConversionDirection>(7)});
            }),
            "invalid_rate");
  EXPECT_EQ(failureCode([] { parseConversionDirection("sideways"); }), "invalid_rate");
  EXPECT_EQ(failureCode([&] { convertMoneyAmount({ten, "GBP", 2.0}); }), "unsupported_currency");

  const Money hundredUsd = moneyFromUnits(1000000, "USD");
  EXPECT_EQ(convertMoneyAmount({hundredUsd, "SYP", std::string("13000")}).units, 13000000000);
  // 100 times 0.7093 is 70.93, which is 709300 units.
  EXPECT_EQ(convertMoneyAmount({hundredUsd, "JOD", std::string("0.7093")}).units, 709300);
  EXPECT_EQ(convertMoneyAmount(
                {moneyFromUnits(10000, "SAR"), "USD", 3.75, ConversionDirection::TargetToSource})
                .units,
            2700);  // 1 / 3.75 = 0.2666… → 0.27
}

TEST(RescaleMoneyUnits, MovesBetweenPrecisions) {
  // The arguments are units, source precision and target precision: 12.34 held with two decimals
  // is 1234, and with four it is 123400.
  EXPECT_EQ(rescaleMoneyUnits(1234, 2, 4), 123400);
  EXPECT_EQ(rescaleMoneyUnits(123400, 4, 2), 1234);
  // -125 at three decimals is -12.5 at two, which rounds away from zero to -13. Without a rounding
  // argument, as in the next line, the lost digit is refused.
  EXPECT_EQ(rescaleMoneyUnits(-125, 3, 2, Rounding::HalfAwayFromZero), -13);
  EXPECT_EQ(failureCode([] { rescaleMoneyUnits(125, 3, 2); }), "precision_exceeded");
  // Raising the precision by two multiplies by 100, so a value within the limit can leave it.
  EXPECT_EQ(failureCode([] { rescaleMoneyUnits(kMaxMoneyUnits, 2, 4); }), "unsafe_amount");
  EXPECT_EQ(failureCode([] { rescaleMoneyUnits(1, 2, 5); }), "invalid_precision");
}

TEST(SafeUnits, RefuseBeyondTheJavaScriptSafeRange) {
  // The limit is 2^53 - 1. Above it a double can no longer tell neighbouring whole numbers apart.
  EXPECT_EQ(safeMoneyUnits(mpz_class("9007199254740991")), kMaxMoneyUnits);
  EXPECT_EQ(failureCode([] { safeMoneyUnits(mpz_class("9007199254740992")); }), "unsafe_amount");
  EXPECT_EQ(failureCode([] { safeMoneyUnits(mpz_class("-9007199254740992")); }), "unsafe_amount");
  EXPECT_EQ(assertSafeMoneyUnits(-0.0), 0);
  EXPECT_EQ(failureCode([] { assertSafeMoneyUnits(1.5); }), "unsafe_amount");
  // 2^53 is a whole number that a double holds exactly, but it is one past the limit and still
  // refused.
  EXPECT_EQ(failureCode([] { assertSafeMoneyUnits(9007199254740992.0); }), "unsafe_amount");
  EXPECT_EQ(sumMinorUnits({kMaxMoneyUnits, -kMaxMoneyUnits, 5}), 5);
  EXPECT_EQ(failureCode([] { sumMinorUnits({kMaxMoneyUnits, 1}); }), "unsafe_amount");
}

TEST(Currencies, TableOrderMetadataAndRateEntryOrder) {
  ASSERT_EQ(kSupportedCurrencies.size(), 8u);
  EXPECT_EQ(kSupportedCurrencies.front(), kDefaultCurrency);
  // The two lists must stay in the same order, because an index into one is expected to name the
  // same currency in the other.
  for (size_t index = 0; index < kCurrencyTable.size(); ++index) {
    EXPECT_EQ(kCurrencyTable[index].code, kSupportedCurrencies[index]);
    EXPECT_FALSE(kCurrencyTable[index].arabicName.empty());
  }
  EXPECT_EQ(getCurrencyMetadata(" jod ").accountingPrecision, 3);
  EXPECT_EQ(getCurrencyMetadata(" jod ").code, "JOD");
  EXPECT_EQ(postingPrecision("SYP"), 2);
  EXPECT_EQ(failureCode([] { getCurrencyMetadata("XYZ"); }), "unsupported_currency");
  EXPECT_EQ(failureCode([] { getCurrencyMetadata("US1"); }), "invalid_currency");
  EXPECT_EQ(failureCode([] { normalizeMoneyCurrency("DOLLAR"); }), "invalid_currency");
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(preferredExchangeRateDirection("SYP", "USD"), Pair("USD", "SYP"));
  EXPECT_EQ(preferredExchangeRateDirection("EUR", "JOD"), Pair("EUR", "JOD"));
  // A code outside the table goes second, whichever side it was given on. When both are outside
  // it, as in the next line, the given order stays.
  EXPECT_EQ(preferredExchangeRateDirection("XAU", "SYP"), Pair("SYP", "XAU"));
  EXPECT_EQ(preferredExchangeRateDirection("XAU", "XAG"), Pair("XAU", "XAG"));
}

TEST(ExchangeQuotes, TurnIntoExactRatios) {
  EXPECT_EQ(exchangeQuoteValue(0.25), "0.25");
  EXPECT_EQ(exchangeQuoteValue(13000), "13000");
  // The exponent has no padding zero, unlike the 1e-07 that printf formatting would produce.
  EXPECT_EQ(exchangeQuoteValue(1e-7), "1e-7");
  EXPECT_EQ(ratioText(exchangeQuoteRate(ExchangeQuote{"4", true}, Ratio{})), "1/4");
  // 3.75 is read as 375/100 and reduced to 15/4, with no binary rounding in between.
  EXPECT_EQ(ratioText(exchangeQuoteRate(ExchangeQuote{"3.75", false}, Ratio{})), "15/4");
  // With no quote, the second argument is returned as the rate; it plays no part when a quote is
  // given.
  EXPECT_EQ(ratioText(exchangeQuoteRate(std::nullopt, Ratio{3, 2})), "3/2");
  for (const char* bad : {"0", "-1", "abc", ""}) {
    EXPECT_THROW(exchangeQuoteRate(ExchangeQuote{bad, false}, Ratio{}), ExchangeRateError) << bad;
  }
  EXPECT_EQ(exchangeQuoteFromJson(Json::parse(R"({"value":"4","inverse":true})")),
            (ExchangeQuote{"4", true}));
  // A missing quote is a normal case and gives no value, while a malformed one throws.
  EXPECT_FALSE(exchangeQuoteFromJson(Json()).has_value());
  // Types are not converted: the value must be text, so the number 4 is refused, and inverse must
  // be a boolean, so 1 is refused.
  for (const char* bad : {R"({"value":4,"inverse":true})", R"({"value":"4"})", R"([])",
                          R"({"value":"4","inverse":1})"}) {
    EXPECT_THROW(exchangeQuoteFromJson(Json::parse(bad)), ExchangeRateError) << bad;
  }
}

// A rate kept in a REAL column is the double nearest to its decimal, so that its JavaScript text
// reads back as that decimal; a truncated 11/10 would read back as 1.0999999999999999.
TEST(NearestDouble, StoresARateSoItsTextReadsBackAsTheDecimal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.01", "1.01"}, {"1.05", "1.05"},     {"1.09", "1.09"}, {"1.10", "1.1"},   {"1.30", "1.3"},
      {"-1.1", "-1.1"}, {"0.0001", "0.0001"}, {"3750", "3750"}, {"2.675", "2.675"}};
  for (const auto& [decimal, text] : cases)
    EXPECT_EQ(exchangeQuoteValue(nearestDouble(decimalRatio(decimal))), text) << decimal;
  EXPECT_EQ(nearestDouble(Ratio{1, 3}), 1.0 / 3);
  EXPECT_EQ(nearestDouble(Ratio{10, 11}), 10.0 / 11);
  EXPECT_EQ(nearestDouble(Ratio{0, 7}), 0.0);
  // Halfway between 1 and the next double: ties go to the even one (1).
  const mpz_class half = mpz_class(1) << 53;
  EXPECT_EQ(nearestDouble(Ratio{half + 1, half}), 1.0);
  EXPECT_EQ(nearestDouble(Ratio{half + 3, half}), 1.0 + 4.0 / 9007199254740992.0);
}

}  // namespace
}  // namespace kestrova::app
