// Document totals and the cumulative spreading of amounts (pure rules).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "app/domain/documents/document_errors.h"
#include "app/domain/documents/document_totals.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;

TEST(AllocateDocumentAmountTest, OneOverThreeEqualLinesLandsTheRemainderInTheMiddle) {
  EXPECT_THAT(allocateDocumentAmount(10000, {10000, 10000, 10000}, "USD"),
              ElementsAre(3300, 3400, 3300));
}

TEST(AllocateDocumentAmountTest, SharesAlwaysAddUpToTheTotal) {
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::vector<int64_t> weights(1 + random() % 9);
    for (int64_t& weight : weights)
      weight = static_cast<int64_t>(random() % 1'000'000);
    weights[0] += 1;
    const int64_t total = static_cast<int64_t>(random() % 100'000) * 100;
    const std::vector<int64_t> shares = allocateDocumentAmount(total, weights, "USD");
    EXPECT_EQ(std::accumulate(shares.begin(), shares.end(), int64_t{0}), total);
    for (const int64_t share : shares)
      EXPECT_EQ(share % 100, 0) << "shares are whole posting steps";
  }
}

TEST(AllocateDocumentAmountTest, RefusesAmountsItCannotSpread) {
  try {
    allocateDocumentAmount(10000, {0, 0}, "USD");
    FAIL() << "all-zero weights";
  } catch (const DocumentAccountingError& error) {
    EXPECT_EQ(error.shortCode(), "eligibleLines");
    EXPECT_STREQ(error.what(), "A positive amount requires eligible document lines.");
  }
  EXPECT_THROW(allocateDocumentAmount(10001, {1}, "USD"), DocumentAccountingError);
  EXPECT_THAT(allocateDocumentAmount(0, {0, 0}, "USD"), ElementsAre(0, 0));
}

TEST(DocumentTotalsTest, LinesRoundHalfAwayAndTheTotalNeverGoesBelowZero) {
  TotalsInput input{"USD", "USD", 1, {}, 0, 0};
  input.lines = {{"3", 3333, std::nullopt, false},      // 0.3333 × 3 = 0.9999 → 1.00
                 {"1.5", 10050, std::nullopt, false}};  // 1.005 × 1.5 = 1.5075 → 1.51
  input.discountUnits = 50000;
  const DocumentTotals totals = computeDocumentTotals(input);
  EXPECT_THAT(totals.lineTotals, ElementsAre(10000, 15100));
  EXPECT_EQ(totals.subtotal, 25100);
  EXPECT_EQ(totals.total, 0);
}

TEST(DocumentTotalsTest, TypedLineTotalsMustBeExactAndMatchTheirUnitPrice) {
  TotalsInput input{"USD", "EUR", 1.1, {{"3", 0, 100000, false}}, 0, 0};
  const DocumentTotals totals = computeDocumentTotals(input);
  EXPECT_THAT(totals.unitPrices, ElementsAre(33333));
  EXPECT_EQ(totals.totalBase, 110000);

  input.lines = {{"3", 0, 100001, false}};
  EXPECT_THROW(computeDocumentTotals(input), MoneyError);  // not exact at two decimals
  input.lines = {{"3", 40000, 100000, false}};
  EXPECT_THROW(computeDocumentTotals(input), MoneyError);  // unit price disagrees
  input.lines = {{"0", 0, 100000, false}};
  EXPECT_THROW(computeDocumentTotals(input), MoneyError);  // typed total needs a quantity
}

}  // namespace
}  // namespace kestrova::app
