// Money operations per second: parsing typed amounts, converting between currencies and posting
// (rounding to the currency's precision). Each is timed on the GMP path (exact ratios of
// arbitrary size) and on the integer fast path the library takes when the numbers are small
// enough to stay exact, side by side with a plain int64 loop doing the same arithmetic.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/domain/money/money.h"
#include "bench/side_by_side.h"

namespace {

using namespace kestrova::app;
using kestrova::bench::printComparison;
using kestrova::bench::selected;
using kestrova::bench::timeSeconds;

constexpr int kCount = 200000;

// A sink the optimiser cannot see through.
volatile int64_t gSink = 0;

// Every fifth text is negative and all have two decimals: index 3 gives "237.57", index 5
// "-395.95" and index 0 "-0.00".
std::vector<std::string> amountTexts() {
  std::vector<std::string> texts;
  char buffer[32];
  for (int index = 0; index < kCount; ++index) {
    const int64_t cents = (static_cast<int64_t>(index) * 7919) % 100000000;
    std::snprintf(buffer, sizeof buffer, "%s%lld.%02lld", index % 5 == 0 ? "-" : "",
                  static_cast<long long>(cents / 100), static_cast<long long>(cents % 100));
    texts.emplace_back(buffer);
  }
  return texts;
}

// The baseline parse: digits and one point into cents, then storage units.
int64_t parseInt64(const std::string& text) {
  int64_t value = 0;
  bool negative = false;
  // Stays -1 until a point is seen, then counts the digits after it.
  int fraction = -1;
  for (char c : text) {
    if (c == '-') {
      negative = true;
    } else if (c == '.') {
      fraction = 0;
    } else {
      // Nothing is checked: any character other than '-' and '.' is taken as a digit, which holds
      // for the texts of amountTexts.
      value = value * 10 + (c - '0');
      if (fraction >= 0)
        ++fraction;
    }
  }
  // Scales up to four decimals: "237.57" arrives as 23757 with two decimals and leaves as 2375700.
  for (int digits = fraction < 0 ? 0 : fraction; digits < 4; ++digits)
    value *= 10;
  return negative ? -value : value;
}

// Rounds half away from zero by working on the magnitude and restoring the sign: -250 over 100
// gives 2 remainder 50, goes up to 3 and returns -3. The denominator must be positive.
int64_t roundInt64(int64_t numerator, int64_t denominator) {
  const int64_t magnitude = numerator < 0 ? -numerator : numerator;
  int64_t quotient = magnitude / denominator;
  if (2 * (magnitude % denominator) >= denominator)
    ++quotient;
  return numerator < 0 ? -quotient : quotient;
}

void benchParse(int argc, char** argv) {
  const std::vector<std::string> texts = amountTexts();
  // Timed whatever is selected, since both comparisons below divide by the same baseline run.
  const double baseline = timeSeconds([&] {
    for (const std::string& text : texts)
      gSink = gSink + parseInt64(text);
  });
  if (selected(argc, argv, "parse_gmp")) {
    const double ours = timeSeconds([&] {
      for (const std::string& text : texts) {
        const Ratio value = decimalRatio(normalizeMoneyInput(text));
        // Two decimals times 10000 is always a whole number, so no rounding is needed for these
        // texts.
        gSink = gSink +
                roundRatio(value.numerator * 10000, value.denominator, Rounding::Reject).get_si();
      }
    });
    printComparison("parse_gmp", ours, baseline);
  }
  if (selected(argc, argv, "parse_fast")) {
    const double ours = timeSeconds([&] {
      for (const std::string& text : texts)
        gSink = gSink + parseMoneyAmount(text, "USD").units;
    });
    printComparison("parse_fast", ours, baseline);
  }
}

void benchConvert(int argc, char** argv) {
  std::vector<Money> amounts;
  // The product passes 32 bits for the larger indexes, hence the cast. Amounts stay below
  // 100,000.00, so the baseline's multiplication by 37512 fits in an int64.
  for (int index = 0; index < kCount; ++index)
    amounts.push_back(moneyFromUnits((static_cast<int64_t>(index) * 104729) % 1000000000, "USD"));
  // 1 USD = 3.7512 SAR.
  const double baseline = timeSeconds([&] {
    for (const Money& amount : amounts)
      gSink = gSink + roundInt64(amount.units * 37512, 10000 * 100) * 100;
  });
  if (selected(argc, argv, "convert_gmp")) {
    // The rate as a Ratio instead of text is the only difference from the convert_fast calls.
    const Ratio rate = decimalRatio("3.7512");
    const double ours = timeSeconds([&] {
      for (const Money& amount : amounts)
        gSink = gSink + convertMoneyAmount({amount, "SAR", rate}).units;
    });
    printComparison("convert_gmp", ours, baseline);
  }
  if (selected(argc, argv, "convert_fast")) {
    const std::string rate = "3.7512";
    const double ours = timeSeconds([&] {
      for (const Money& amount : amounts)
        gSink = gSink + convertMoneyAmount({amount, "SAR", rate}).units;
    });
    printComparison("convert_fast", ours, baseline);
  }
}

void benchPost(int argc, char** argv) {
  std::vector<Money> amounts;
  // Taking off 5000 makes the first amount negative, -0.50, so the sign handling is exercised too.
  for (int index = 0; index < kCount; ++index)
    amounts.push_back(
        moneyFromUnits((static_cast<int64_t>(index) * 104729) % 1000000000 - 5000, "USD"));
  const double baseline = timeSeconds([&] {
    // Rounds to whole cents and scales back: 99729 becomes 997 and then 99700.
    for (const Money& amount : amounts)
      gSink = gSink + roundInt64(amount.units, 100) * 100;
  });
  if (selected(argc, argv, "post_gmp")) {
    const double ours = timeSeconds([&] {
      for (const Money& amount : amounts) {
        const mpz_class units(static_cast<long>(amount.units));
        // Uses the same rounding rule as roundInt64, so both sides do the same arithmetic.
        gSink = gSink + safeMoneyUnits(roundRatio(units, 100, Rounding::HalfAwayFromZero) * 100);
      }
    });
    printComparison("post_gmp", ours, baseline);
  }
  if (selected(argc, argv, "post_fast")) {
    const double ours = timeSeconds([&] {
      for (const Money& amount : amounts)
        gSink = gSink + postMoneyAmount(amount).units;
    });
    printComparison("post_fast", ours, baseline);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each function builds its own inputs and baseline, so the order of the three does not matter.
  benchParse(argc, argv);
  benchConvert(argc, argv);
  benchPost(argc, argv);
  return 0;
}
