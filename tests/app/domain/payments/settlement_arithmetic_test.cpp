// The settlement arithmetic on its own: a table of cases computed independently with exact
// fractions (settlement_cases.py), tender plans, and the base values of allocations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/settlement_arithmetic.h"

namespace kestrova::app {
namespace {

// One row of the table: seven inputs, then the five results expected for them. Amounts are
// integers in ten-thousandths of a currency unit, so 1000000 is 100.00. currentRate takes the
// document currency to the base and tenderRate takes the tender currency there, so a tender
// reaches the document currency through the base.
struct GeneratedCase {
  const char* documentCurrency;
  const char* baseCurrency;
  const char* currentRate;
  const char* tenderCurrency;
  const char* tenderRate;
  int64_t tenderUnits;
  int64_t remainingUnits;
  int64_t manual;
  int64_t automatic;
  int64_t capacity;
  int64_t creditBound;
  int64_t settlementBound;
};

constexpr GeneratedCase kCases[] = {
#include "tests/app/domain/payments/settlement_cases.inc"
};

SettlementTarget target(const std::string& currency, const std::string& base,
                        const std::string& rate, int64_t open) {
  return {currency, base, decimalRatio(rate), open, 0};
}

SettlementTender tender(int64_t units, const std::string& currency, const std::string& rate,
                        bool remainder = false) {
  return {units, currency, decimalRatio(rate), remainder};
}

TEST(SettlementArithmeticTest, MatchesTheExactFractionTable) {
  for (const GeneratedCase& c : kCases) {
    SCOPED_TRACE(std::string(c.tenderCurrency) + " " + std::to_string(c.tenderUnits) + " → " +
                 c.documentCurrency);
    const SettlementTarget t =
        target(c.documentCurrency, c.baseCurrency, c.currentRate, c.remainingUnits);
    // The two tenders differ only in the remainder flag, which is what makes tenderDocumentAmount
    // choose between the manual and the settling amount below.
    SettlementTender manual = tender(c.tenderUnits, c.tenderCurrency, c.tenderRate);
    SettlementTender automatic = tender(c.tenderUnits, c.tenderCurrency, c.tenderRate, true);
    EXPECT_EQ(manualTenderDocumentAmount(manual, t), c.manual);
    EXPECT_EQ(tenderDocumentAmount(manual, t), c.manual);
    // Called directly, the settling amount does not depend on the flag: the manual tender gives
    // the automatic value too.
    EXPECT_EQ(settlementTenderDocumentAmount(manual, t), c.automatic);
    EXPECT_EQ(tenderDocumentAmount(automatic, t), c.automatic);
    EXPECT_EQ(remainingTenderAmount(c.remainingUnits, manual, t), c.capacity);
    EXPECT_EQ(creditRoundingBound(manual, t), c.creditBound);
    EXPECT_EQ(settlementRoundingBound(manual, t), c.settlementBound);
  }
}

TEST(SettlementArithmeticTest, AForeignTenderSettlesAUsdInvoiceExactly) {
  // 90.91 EUR at 1.10 is worth floor(100.001) = 100.00 USD: the invoice is settled, nothing left.
  const TenderSettlementPlan plan =
      planTenderSettlement(target("USD", "USD", "1", 1000000), {tender(909100, "EUR", "1.10")});
  ASSERT_EQ(plan.rows.size(), 1u);
  EXPECT_EQ(plan.rows[0].documentValue, 1000000);
  EXPECT_EQ(plan.rows[0].allocatedUnits, 1000000);
  // appliedUnits counts tender currency and allocatedUnits document currency, so 90.91 EUR and
  // 100.00 USD describe the same settlement. The lost 0.001 USD is below a cent and shows up
  // neither as credit nor as an open rest.
  EXPECT_EQ(plan.rows[0].appliedUnits, 909100);
  EXPECT_EQ(plan.rows[0].creditUnits, 0);
  EXPECT_EQ(plan.remainingUnits, 0);
}

TEST(SettlementArithmeticTest, PlansSplitsRemaindersAndPartialSettlements) {
  // 60.00 USD cash, then EUR settling the remainder of 40.00 (36.36 EUR ≈ 39.996 → 40.00).
  TenderSettlementPlan plan =
      planTenderSettlement(target("USD", "USD", "1", 1000000),
                           {tender(600000, "USD", "1"), tender(363600, "EUR", "1.10", true)});
  EXPECT_EQ(plan.rows[0].allocatedUnits, 600000);
  // By value 39.996 would round down to 39.99; the remainder flag lets the row stand for the full
  // 40.00, so its roundingUnits stay 0.
  EXPECT_EQ(plan.rows[1].documentValue, 400000);
  EXPECT_EQ(plan.rows[1].allocatedUnits, 400000);
  EXPECT_EQ(plan.rows[1].roundingUnits, 0);
  EXPECT_EQ(plan.remainingUnits, 0);

  // 100.00 EUR against 40.00 USD open: 36.3636 EUR applied, the rest party credit.
  plan = planTenderSettlement(target("USD", "USD", "1", 400000), {tender(1000000, "EUR", "1.10")});
  // 400000 / 1.10 = 363636.36, cut to whole units. The credit is kept in the tender currency:
  // 1000000 - 363636 = 636364, or 63.6364 EUR.
  EXPECT_EQ(plan.rows[0].appliedUnits, 363636);
  EXPECT_EQ(plan.rows[0].creditUnits, 1000000 - 363636);
  EXPECT_EQ(plan.rows[0].allocatedUnits, 400000);
  EXPECT_EQ(plan.rows[0].roundingUnits, 100);  // 39.99 by value, 40.00 settled
  EXPECT_LE(plan.rows[0].roundingUnits,
            creditRoundingBound(tender(1, "EUR", "1.10"), target("USD", "USD", "1", 0)));

  // Too little: the rest stays open.
  plan = planTenderSettlement(target("USD", "USD", "1", 1000000), {tender(300000, "USD", "1")});
  EXPECT_EQ(plan.remainingUnits, 700000);
}

TEST(SettlementArithmeticTest, RefusesMalformedTenderRows) {
  const SettlementTarget usd = target("USD", "USD", "1", 1000000);
  struct Refusal {
    std::vector<SettlementTender> tenders;
    std::string text;
  };
  // The order of the checks matters where a set breaks several rules. The first has two remainder
  // rows, so one of them is also not last, and the count is reported; in the second the automatic
  // row is both out of place and worth 55.00 against 100.00 open, and the place is reported. The
  // last tender is worth 1 × 0.5 units, which rounds down to nothing.
  const std::vector<Refusal> refusals = {
      {{tender(500000, "EUR", "1.10", true), tender(500000, "EUR", "1.10", true)},
       "Only one row may settle the remainder"},
      {{tender(500000, "EUR", "1.10", true), tender(100, "USD", "1")},
       "Automatic payment must be last"},
      {{tender(0, "USD", "1")}, "Payment amount must be positive"},
      {{tender(-100, "USD", "1")}, "Payment amount must be positive"},
      {{tender(500000, "EUR", "1.10", true)},
       "Automatic payment no longer matches the remaining balance"},
      {{tender(1, "EUR", "0.5")}, "Payment is too small to settle a document amount"},
  };
  for (const Refusal& refusal : refusals) {
    try {
      planTenderSettlement(usd, refusal.tenders);
      ADD_FAILURE() << "expected " << refusal.text;
    } catch (const PaymentError& error) {
      EXPECT_EQ(error.what(), refusal.text);
    }
  }
}

TEST(SettlementArithmeticTest, AnAcceptedDifferenceMustMatchAFreshReview) {
  // 100.00 owed in EUR at 1.10; tendered 60.00 EUR and 43.95 USD (worth 39.9545... EUR → 39.95).
  SettlementTarget owed = target("EUR", "USD", "1.10", 1000000);
  owed.openBaseUnits = 1100000;
  const std::vector<SettlementTender> tenders = {tender(600000, "EUR", "1.10"),
                                                 tender(439500, "USD", "1")};
  const SettlementReviewKeys keys{"invoice:inv-1", "2024-05-01", {{"3", "cash", ""}}};
  const SettlementReview review = reviewSettlement(owed, tenders, keys);
  // 60.00 + 39.95 = 99.95 EUR, which leaves 0.05 EUR, or 500 units, to accept.
  EXPECT_EQ(review.difference, 500);
  // The acceptance is the reviewed difference plus the snapshot of what was reviewed; the plan
  // must be given the same target, tenders and keys to match it.
  const TenderSettlementPlan plan =
      planAcceptedSettlement(owed, tenders, keys, {review.difference, review.snapshot});
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_EQ(plan.rows[0].allocatedUnits, 600000);
  EXPECT_EQ(plan.rows[0].roundingUnits, 0);
  EXPECT_EQ(plan.rows[1].allocatedUnits, 400000) << "the last tender takes what remains";
  EXPECT_EQ(plan.rows[1].roundingUnits, 500);
  EXPECT_EQ(plan.remainingUnits, 0);

  // Anything reviewed that changed since refuses the acceptance.
  SettlementTarget moved = owed;
  moved.openUnits = 990000;
  SettlementReviewKeys otherAccount = keys;
  otherAccount.tenders[0].accountKey = "4";
  struct Changed {
    const char* what;
    SettlementTarget target;
    std::vector<SettlementTender> tenders;
    SettlementReviewKeys keys;
    int64_t difference;
  };
  // Each case changes one input and keeps the snapshot of the first review. Changing the account
  // leaves every amount as it was, so only the snapshot can reveal it; a difference of 499 is
  // refused although it is just one unit off.
  for (const Changed& changed : {
           Changed{"the difference", owed, tenders, keys, 499},
           Changed{"the open balance", moved, tenders, keys, review.difference},
           Changed{
               "a tender", owed, {tenders[0], tender(439600, "USD", "1")}, keys, review.difference},
           Changed{"an account", owed, tenders, otherAccount, review.difference},
       }) {
    SCOPED_TRACE(changed.what);
    try {
      planAcceptedSettlement(changed.target, changed.tenders, changed.keys,
                             {changed.difference, review.snapshot});
      ADD_FAILURE() << "expected a refusal";
    } catch (const PaymentError& error) {
      EXPECT_EQ(error.code(), "paymentEntry.acceptanceChanged");
    }
  }
}

TEST(SettlementArithmeticTest, AllocationBasesKeepTheIdentity) {
  // A EUR invoice of 100.00 booked at 1.10 (110.00 USD), paid with 100.00 EUR at 1.20.
  AllocationPlanInput input;
  input.sign = 1;
  input.baseCurrency = "USD";
  input.documentUnits = 1000000;
  input.documentOpenUnits = 1000000;
  input.documentOpenBaseUnits = 1100000;
  // This is the current rate. The booked 1.10 is present only as the ratio of open base to open
  // units, 1100000 / 1000000, and the gap between the two rates is the gain.
  input.documentRate = decimalRatio("1.20");
  input.paymentUnits = 1000000;
  input.paymentOpenUnits = 1000000;
  input.paymentOpenBaseUnits = 1200000;
  input.paymentRate = decimalRatio("1.20");
  AllocationPlan plan = planAllocation(input);
  EXPECT_EQ(plan.historicalDocumentBase, 1100000);
  EXPECT_EQ(plan.currentDocumentBase, 1200000);
  EXPECT_EQ(plan.documentFx, 100000);  // a 10.00 gain
  EXPECT_EQ(plan.paymentFx, 0);
  EXPECT_EQ(plan.rounding, 0);

  // A third of an odd balance: the historical share rounds at base precision; outflows flip.
  input.sign = -1;
  // The open units stay at 1000000 from the first plan, so this allocates 33.33 of 100.00 on both
  // sides.
  input.documentUnits = 333300;
  input.documentOpenBaseUnits = 1100100;
  input.paymentUnits = 333300;
  plan = planAllocation(input);
  EXPECT_EQ(plan.historicalDocumentBase, 366700);  // 33.33 × 110.01 / 100 = 36.666..
  // The parts are checked as a sum, with the sign of the direction: together they must explain the
  // whole gap between the two historical base values, however it is split.
  EXPECT_EQ(plan.documentFx + plan.paymentFx + plan.rounding,
            -(plan.historicalPaymentBase - plan.historicalDocumentBase));

  input.documentUnits = 1000001;
  EXPECT_THROW(planAllocation(input), PaymentError);
}

TEST(PaymentTextsTest, EveryKeyIsUniqueAndHasBothLanguages) {
  std::set<std::string_view> keys;
  for (const PaymentText& text : paymentTexts()) {
    // insert reports false for a key already seen, so a duplicate fails here.
    EXPECT_TRUE(keys.insert(text.key).second) << text.key;
    EXPECT_FALSE(text.english.empty()) << text.key;
    EXPECT_FALSE(text.arabic.empty()) << text.key;
  }
  EXPECT_EQ(paymentText("documents.cash_settlement_required", "en"),
            "A cash transaction must be paid in full before it can be saved.");
  EXPECT_EQ(PaymentError("payments.onlyOneRemainder").code(), "payments.onlyOneRemainder");
  // An unknown key fails while the error is being built, so a mistyped key cannot become a
  // PaymentError.
  EXPECT_THROW(PaymentError("payments.noSuchKey"), std::logic_error);
}

}  // namespace
}  // namespace kestrova::app
