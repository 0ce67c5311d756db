// convertMoneyAmount against a table computed independently with Python's fractions
// (golden/generate_conversion_table.py).
#include <gtest/gtest.h>

#include <fstream>

#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"
#include "base/json.h"

namespace kestrova::app {
namespace {

// Text without a slash is passed on unchanged, while "1/3" becomes an exact ratio of two big
// integers, which a finite decimal could not express.
DecimalInput rateOf(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos)
    return text;
  return Ratio{mpz_class(text.substr(0, slash)), mpz_class(text.substr(slash + 1))};
}

// Each case runs with the rate as text (the integer fast path where it fits) and as a ratio (GMP).
TEST(ConversionGolden, MatchesTheExactReferenceOnBothPaths) {
  std::ifstream file(std::string(KESTROVA_MONEY_GOLDEN_DIR) + "/conversion_table.json");
  ASSERT_TRUE(file.good());
  const Json table = Json::parse(file);
  // Which conversions overflow depends on this limit, so a table built for another one stops the
  // test here.
  ASSERT_EQ(table["maxUnits"].get<int64_t>(), kMaxMoneyUnits);
  int refused = 0;
  for (const Json& entry : table["cases"]) {
    SCOPED_TRACE(entry["name"].get<std::string>());
    const DecimalInput givenRate = rateOf(entry["rate"].get<std::string>());
    // Both forms hold the same value, so they must give the same result or error. A rate written
    // as a fraction is already a ratio and runs as one twice.
    for (const DecimalInput& rate : {givenRate, DecimalInput(decimalInputRatio(givenRate))}) {
      const MoneyConversion conversion{
          moneyFromUnits(entry["units"].get<int64_t>(), entry["currency"].get<std::string>()),
          entry["targetCurrency"].get<std::string>(), rate,
          parseConversionDirection(entry["direction"].get<std::string>())};
      if (entry.contains("expectedError")) {
        // Counts runs, not table entries, so a refused entry adds two.
        ++refused;
        try {
          convertMoneyAmount(conversion);
          ADD_FAILURE() << "converted an unsafe result";
        } catch (const MoneyError& error) {
          EXPECT_EQ(error.codeName(), entry["expectedError"].get<std::string>());
        }
      } else {
        const Money result = convertMoneyAmount(conversion);
        EXPECT_EQ(result.units, entry["expectedUnits"].get<int64_t>());
        EXPECT_EQ(result.currency, entry["targetCurrency"].get<std::string>());
      }
    }
  }
  // Without this, a table that lost its error cases would still pass.
  EXPECT_GT(refused, 0) << "the table must exercise refusals";
}

}  // namespace
}  // namespace kestrova::app
