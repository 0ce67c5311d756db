// Document totals and the cumulative spreading of amounts (pure rules).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>

#include "app/domain/documents/document_errors.h"
#include "app/domain/documents/document_messages.h"
#include "app/domain/documents/document_totals.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;

// Amounts count ten-thousandths, so 10000 is 1.00, and shares move in steps of 100. Rounding the
// running total gives 3300, 6700 and 10000, and the differences between those are 3300, 3400 and
// 3300.
TEST(AllocateDocumentAmountTest, OneOverThreeEqualLinesLandsTheRemainderInTheMiddle) {
  EXPECT_THAT(allocateDocumentAmount(10000, {10000, 10000, 10000}, "USD"),
              ElementsAre(3300, 3400, 3300));
}

TEST(AllocateDocumentAmountTest, SharesAlwaysAddUpToTheTotal) {
  // The fixed seed makes the same 500 cases come up on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::vector<int64_t> weights(1 + random() % 9);
    for (int64_t& weight : weights)
      weight = static_cast<int64_t>(random() % 1'000'000);
    // Keeps the sum of the weights above zero, since a positive total over all-zero weights is
    // refused.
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
  // 10001 is not a multiple of the 100-unit step, so whole-step shares could not add up to it. A
  // zero total, by contrast, needs no eligible line and gives zero shares.
  EXPECT_THROW(allocateDocumentAmount(10001, {1}, "USD"), DocumentAccountingError);
  EXPECT_THAT(allocateDocumentAmount(0, {0, 0}, "USD"), ElementsAre(0, 0));
}

TEST(DocumentTotalsTest, LinesRoundHalfAwayAndTheTotalNeverGoesBelowZero) {
  TotalsInput input{"USD", "USD", 1, {}, 0, 0};
  input.lines = {{"3", 3333, std::nullopt, false},      // 0.3333 × 3 = 0.9999 → 1.00
                 {"1.5", 10050, std::nullopt, false}};  // 1.005 × 1.5 = 1.5075 → 1.51
  // The 5.00 discount exceeds the 2.51 subtotal, so the total stops at 0 instead of becoming
  // -2.49.
  input.discountUnits = 50000;
  const DocumentTotals totals = computeDocumentTotals(input);
  EXPECT_THAT(totals.lineTotals, ElementsAre(10000, 15100));
  EXPECT_EQ(totals.subtotal, 25100);
  EXPECT_EQ(totals.total, 0);
}

TEST(DocumentTotalsTest, TypedLineTotalsMustBeExactAndMatchTheirUnitPrice) {
  // A unit price of 0 beside a typed total leaves the price to be derived: 100000 / 3 rounds to
  // 33333. The typed 10.00 EUR is 11.00 in the base currency at 1.1.
  TotalsInput input{"USD", "EUR", 1.1, {{"3", 0, 100000, false}}, 0, 0};
  const DocumentTotals totals = computeDocumentTotals(input);
  EXPECT_THAT(totals.unitPrices, ElementsAre(33333));
  EXPECT_EQ(totals.totalBase, 110000);

  input.lines = {{"3", 0, 100001, false}};
  EXPECT_THROW(computeDocumentTotals(input), MoneyError);  // not exact at two decimals
  // 3 × 4.00 is 12.00, which contradicts the typed 10.00.
  input.lines = {{"3", 40000, 100000, false}};
  EXPECT_THROW(computeDocumentTotals(input), MoneyError);  // unit price disagrees
  input.lines = {{"0", 0, 100000, false}};
  EXPECT_THROW(computeDocumentTotals(input), MoneyError);  // typed total needs a quantity
}

}  // namespace
}  // namespace kestrova::app

namespace kestrova::app {
namespace {

TEST(DocumentMessagesTest, EveryKeyHasOneEnglishAndOneArabicText) {
  std::set<std::string_view> keys;
  for (const DocumentMessage& message : documentMessages()) {
    // insert reports false for a key that is already in the set, so a duplicated key fails here.
    EXPECT_TRUE(keys.insert(message.key).second) << message.key;
    EXPECT_FALSE(message.english.empty()) << message.key;
    EXPECT_FALSE(message.arabic.empty()) << message.key;
    EXPECT_NE(message.english, message.arabic) << message.key;
  }
  EXPECT_EQ(documentMessage("documents.draftChanged", "ar"),
            "تغيّرت هذه المسودة. أعد تحميلها وراجع التغييرات قبل الاعتماد.");
  EXPECT_EQ(DocumentError("documents.submittedImmutable").code(), "documents.submittedImmutable");
  EXPECT_STREQ(DocumentError("documents.submittedImmutable").what(),
               "Submitted documents cannot be edited.");
  // An unknown key yields no text at all, so callers have to handle the empty result.
  EXPECT_EQ(documentMessage("documents.noSuchKey", "en"), std::nullopt);
}

}  // namespace
}  // namespace kestrova::app
