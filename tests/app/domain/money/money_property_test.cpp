// Random sequences of parse, convert, sum and post checked against a reference computed here
// with plain rational arithmetic: every result is a whole number of storage units equal to the
// exactly rounded reference, and anything beyond the safe-integer limit is refused, never wrapped.
#include <gtest/gtest.h>

#include <random>

#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

const mpz_class kLimit("9007199254740991");

// Half away from zero, written as floor(|x| + 1/2) with the sign restored.
mpz_class referenceRound(const mpq_class& value) {
  mpq_class magnitude = abs(value) + mpq_class(1, 2);
  mpz_class floor;
  mpz_fdiv_q(floor.get_mpz_t(), magnitude.get_num_mpz_t(), magnitude.get_den_mpz_t());
  return value < 0 ? mpz_class(-floor) : floor;
}

mpz_class referenceAtPrecision(const mpq_class& units, int precision) {
  mpz_class step = 1;
  for (int index = precision; index < 4; ++index)
    step *= 10;
  return referenceRound(units / mpq_class(step)) * step;
}

bool safe(const mpz_class& units) {
  return abs(units) <= kLimit;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : engine_(seed) {}

  int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }

  std::string digits(int count) {
    std::string text;
    for (int index = 0; index < count; ++index)
      text.push_back(static_cast<char>('0' + integer(index == 0 ? 1 : 0, 9)));
    return text;
  }

  // A decimal text and its exact value; magnitudes reach past the safe limit.
  std::pair<std::string, mpq_class> amount() {
    const int wholeDigits = integer(1, integer(0, 4) == 0 ? 13 : 6);
    const int fractionDigits = integer(0, 5);
    std::string text = (integer(0, 3) == 0 ? "-" : "") + digits(wholeDigits);
    std::string fraction = fractionDigits ? digits(fractionDigits) : "";
    if (!fraction.empty())
      text += "." + fraction;
    mpz_class denominator = 1;
    for (int index = 0; index < fractionDigits; ++index)
      denominator *= 10;
    // The signed whole part followed by the fraction digits, over 10^fraction digits.
    mpq_class value(mpz_class(text.substr(0, text.find('.')) + fraction), denominator);
    value.canonicalize();
    return {text, value};
  }

  std::pair<std::string, mpq_class> rate() {
    const std::string whole = std::to_string(integer(0, 20000));
    const std::string fraction = digits(integer(1, 6));
    mpz_class denominator = 1;
    for (size_t index = 0; index < fraction.size(); ++index)
      denominator *= 10;
    mpq_class value(mpz_class(whole + fraction), denominator);
    value.canonicalize();
    return {whole + "." + fraction, value};
  }

  std::string_view currency() { return kSupportedCurrencies[static_cast<size_t>(integer(0, 7))]; }

 private:
  std::mt19937 engine_;
};

TEST(MoneyProperty, SequencesMatchTheExactReferenceAndRefuseUnsafeResults) {
  Generator generator(7);
  int conversions = 0;
  int refusals = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string currency(generator.currency());
    const auto [text, value] = generator.amount();
    const mpq_class referenceUnits = value * 10000;
    // Parse: a unit price keeps up to four decimals exactly.
    std::optional<Money> parsed;
    try {
      parsed = parseMoneyUnitPrice(text, currency);
    } catch (const MoneyError& error) {
      if (referenceUnits.get_den() != 1) {
        ASSERT_EQ(error.codeName(), "precision_exceeded") << text;
      } else {
        ASSERT_EQ(error.codeName(), "unsafe_amount") << text;
        ASSERT_FALSE(safe(referenceUnits.get_num())) << text;
      }
      ++refusals;
      continue;
    }
    ASSERT_TRUE(referenceUnits.get_den() == 1) << text;
    ASSERT_EQ(mpz_class(parsed->units), referenceUnits.get_num()) << text;

    // Convert to another currency at a random rate, in a random direction.
    const std::string target(generator.currency());
    if (target == currency)
      continue;
    const auto [rateText, rate] = generator.rate();
    if (rate == 0)
      continue;
    const bool divide = generator.integer(0, 1) == 1;
    const mpq_class exact =
        divide ? mpq_class(referenceUnits / rate) : mpq_class(referenceUnits * rate);
    const mpz_class expected = referenceAtPrecision(exact, postingPrecision(target));
    ++conversions;
    std::optional<Money> converted;
    try {
      converted = convertMoneyAmount(
          {*parsed, target, rateText,
           divide ? ConversionDirection::TargetToSource : ConversionDirection::SourceToTarget});
    } catch (const MoneyError& error) {
      ASSERT_EQ(error.codeName(), "unsafe_amount");
      ASSERT_FALSE(safe(expected)) << text << " @ " << rateText;
      ++refusals;
      continue;
    }
    ASSERT_TRUE(safe(expected));
    ASSERT_EQ(mpz_class(converted->units), expected) << text << " @ " << rateText;

    // Sum with the posted amount of the original, then post the sum.
    const mpz_class postedReference =
        referenceAtPrecision(referenceUnits, postingPrecision(currency));
    std::optional<Money> posted;
    try {
      posted = postMoneyAmount(*parsed);
    } catch (const MoneyError& error) {
      ASSERT_FALSE(safe(postedReference));
      ++refusals;
      continue;
    }
    ASSERT_EQ(mpz_class(posted->units), postedReference);
    const std::vector<Money> parts{*converted, *converted, *converted};
    const mpz_class sumReference = 3 * expected;
    try {
      const Money sum = sumMoneyAmounts(target, parts);
      ASSERT_TRUE(safe(sumReference));
      ASSERT_EQ(mpz_class(sum.units), sumReference);
      ASSERT_EQ(postMoneyAmount(sum).units, sum.units) << "a sum of posted amounts is posted";
    } catch (const MoneyError& error) {
      ASSERT_EQ(error.codeName(), "unsafe_amount");
      ASSERT_FALSE(safe(sumReference));
      ++refusals;
    }
  }
  EXPECT_GT(conversions, 600);
  EXPECT_GT(refusals, 0);
}

}  // namespace
}  // namespace kestrova::app
