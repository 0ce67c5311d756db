// Accepting a settlement difference on a real workspace database: a credit invoice settled by a
// combined receipt that falls short by 0.03, a cash invoice settled short, and the refusals. The
// difference goes to the settlement rounding account. The ledger audit runs after every test.
#include "app/domain/payments/accepted_differences.h"

#include "app/domain/payments/allocation_actions.h"
#include "tests/app/domain/payments/payments_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

// Tests work in two steps, as the workflow does: review computes the difference and a snapshot,
// then accept must present both again with the same tenders. Each step commits its own
// transaction.
class AcceptedDifferenceTest : public PaymentsTest {
 protected:
  // A cash tender into the default money account at rate 1, so its units are base units as well.
  CashTender usd(int64_t units) {
    return CashTender{moneyAccountId(), "cash", "USD", units, "1", std::nullopt, false};
  }

  // Packs the review result into the form that accept takes, so a test can pass it on unchanged or
  // alter one part of it.
  SettlementAcceptance review(const std::string& kind, int64_t id,
                              const std::vector<CashTender>& tenders) {
    SettlementReview reviewed;
    transaction(
        [&](TransactionContext& tx) { reviewed = reviewTenderSettlement(tx, kind, id, tenders); });
    return {reviewed.difference, reviewed.snapshot};
  }

  std::vector<int64_t> accept(const std::string& kind, int64_t id,
                              const std::vector<CashTender>& tenders,
                              const SettlementAcceptance& acceptance) {
    std::vector<int64_t> payments;
    transaction([&](TransactionContext& tx) {
      payments = acceptSettlementDifference(tx, kind, id, tenders, acceptance, fixture_.services);
    });
    return payments;
  }
};

TEST_F(AcceptedDifferenceTest, AShortCombinedReceiptSettlesACreditInvoice) {
  const int64_t invoice = document({.totalUnits = 1000000});
  // 600000 and 399700 make 999700 against a total of 1000000, which leaves the 300 units, or 0.03,
  // that the review reports.
  const std::vector<CashTender> tenders = {usd(600000), usd(399700)};
  const SettlementAcceptance acceptance = review("invoice", invoice, tenders);
  EXPECT_EQ(acceptance.difference, 300);
  const std::vector<int64_t> payments = accept("invoice", invoice, tenders, acceptance);
  ASSERT_EQ(payments.size(), 2u);
  // The second payment brings in 399700 but clears the remaining 400000 of the receivable. The
  // missing 300 goes to the rounding account, which keeps the entry balanced.
  EXPECT_THAT(
      linesOf(paymentEntry(payments[1])),
      ElementsAre("debit money:ma-till 399700/399700", "credit accounts_receivable 400000/400000",
                  "debit settlement_rounding 300/300"));
  // Only one line carries the difference, so it is not spread over both payments.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_lines WHERE description = "
                   "'Payment settlement difference'"),
            1);
  // Both payments carry the same group id, which ties them together as one receipt.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT receipt_group_sync_id) FROM payments "
                   "WHERE receipt_group_size = 2"),
            1);
  // Both allocations count as part of the accepted difference, one with rounding 0 and one with
  // 300. Together they cover the full invoice, not just the cash received.
  EXPECT_EQ(scalar("SELECT SUM(allocated_target_amount_minor) FROM payment_allocations "
                   "WHERE settlement_adjustment_kind = 'accepted_difference' "
                   "AND rounding_target_amount_minor IN (0, 300)"),
            1000000);
  // The difference belongs to its workflow: it is not removed as an ordinary allocation.
  const int64_t allocation = scalar("SELECT MAX(id) FROM payment_allocations");
  EXPECT_EQ(failureCode([&](TransactionContext& tx) {
              removeAllocation(tx, {allocation, std::nullopt, std::nullopt, ""}, fixture_.services);
            }),
            "allocation.ownedAdjustment");
}

TEST_F(AcceptedDifferenceTest, AShortTenderSettlesACashInvoice) {
  int64_t invoice = 0;
  const DocumentSpec given{.totalUnits = 1000000, .paymentType = "cash", .withParty = false};
  transaction([&](TransactionContext& tx) { invoice = document(tx, given); });
  const std::vector<CashTender> tenders = {usd(999700)};
  const SettlementAcceptance acceptance = review("invoice", invoice, tenders);
  // The difference is accepted before the document is posted, in the same transaction, because a
  // cash invoice records the money in its own journal. Posting then finds both the tender and the
  // difference.
  transaction([&](TransactionContext& tx) {
    acceptSettlementDifference(tx, "invoice", invoice, tenders, acceptance, fixture_.services);
    postDocument(tx, given, invoice);
  });
  // Revenue stays at the full 1000000; the till takes 999700 and rounding the other 300. No
  // receivable appears, since the sale has no party.
  EXPECT_THAT(
      linesOf("je-invoice-" + std::to_string(invoice) + "-document"),
      ElementsAre("credit sales_revenue 1000000/1000000", "debit money:ma-till 999700/999700",
                  "debit settlement_rounding 300/300"));
}

TEST_F(AcceptedDifferenceTest, RefusesChangedReviewsAndIneligibleSettlements) {
  const int64_t invoice = document({.totalUnits = 1000000});
  const int64_t bill = document({.kind = "bill", .totalUnits = 1000000});
  const std::vector<CashTender> tenders = {usd(999700)};
  const SettlementAcceptance acceptance = review("invoice", invoice, tenders);
  // 909100 units at 1.10 come to 1000010 base units, so this tender is also only slightly off the
  // total.
  CashTender euro{std::nullopt, "cash", "EUR", 909100, "1.10", std::nullopt, false};
  struct Refusal {
    std::string kind;
    int64_t id;
    std::vector<CashTender> tenders;
    SettlementAcceptance acceptance;
    std::string code;
  };
  // The first two rows present an acceptance that no longer fits: another tender, then a
  // difference of 200 in place of 300 with the snapshot untouched. The bill and euro rows carry
  // their own current review, so they are refused for what they are and not for being out of date.
  // The last row names an invoice that does not exist.
  for (const Refusal& refusal : std::vector<Refusal>{
           {"invoice", invoice, {usd(999800)}, acceptance, "paymentEntry.acceptanceChanged"},
           {"invoice",
            invoice,
            tenders,
            {200, acceptance.snapshot},
            "paymentEntry.acceptanceChanged"},
           {"bill", bill, tenders, review("bill", bill, tenders), "allocation.ineligible"},
           {"invoice",
            invoice,
            {euro},
            review("invoice", invoice, {euro}),
            "allocation.ineligible"},
           {"invoice", invoice + 100, tenders, acceptance, "allocation.ineligible"},
       }) {
    SCOPED_TRACE(refusal.code);
    EXPECT_EQ(failureCode([&](TransactionContext& tx) {
                acceptSettlementDifference(tx, refusal.kind, refusal.id, refusal.tenders,
                                           refusal.acceptance, fixture_.services);
              }),
              refusal.code);
  }
  // Checked once after the loop: no refusal left a payment behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments"), 0);
}

}  // namespace
}  // namespace kestrova::app::testing
