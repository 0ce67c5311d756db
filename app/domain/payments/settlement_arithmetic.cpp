/*
 * Works out with exact big-integer ratios how tenders settle an open document balance, and what
 * one allocation is worth in base currency. Two planners walk the tenders in order while lowering
 * a remaining balance: one splits excess off as credit or lets a final automatic row close the
 * balance, the other puts an accepted difference on the last row after matching it with a fresh
 * review. Review and planners value tenders through the same conversion functions, so their
 * figures agree. No state is kept between calls, and a failed check throws before a plan is
 * returned.
 */
#include "app/domain/payments/settlement_arithmetic.h"

#include <algorithm>

#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/payments/payment_texts.h"
#include "base/canonical_json.h"
#include "base/json.h"

namespace kestrova::app {
namespace {

// Goes through decimal text because mpz_class has no constructor for long long, which int64_t is
// on some platforms.
mpz_class big(int64_t value) {
  return mpz_class(std::to_string(value));
}

int64_t small(const mpz_class& value) {
  return safeMoneyUnits(value);
}

// ⌊n ÷ d⌋ for d > 0.
mpz_class floorDivide(const mpz_class& n, const mpz_class& d) {
  mpz_class q;
  // Rounds toward negative infinity, whereas the / operator of mpz_class truncates toward zero.
  mpz_fdiv_q(q.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  return q;
}

// ⌈n ÷ d⌉ for d > 0.
mpz_class ceilDivide(const mpz_class& n, const mpz_class& d) {
  mpz_class q;
  mpz_cdiv_q(q.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  return q;
}

// n ÷ d truncated down to a multiple of step.
int64_t floorToStep(const mpz_class& n, const mpz_class& d, int64_t step) {
  return small(floorDivide(n, d * big(step)) * big(step));
}

bool sameCurrency(const SettlementTender& tender, const SettlementTarget& target) {
  return tender.currency == target.currency;
}

}  // namespace

// With precision 2 the loop runs for digits 2 and 3 and gives 100; with precision 4 it does not
// run and the step is 1.
int64_t postingStep(const std::string& currency) {
  int64_t step = 1;
  for (int digits = postingPrecision(currency); digits < 4; ++digits)
    step *= 10;
  return step;
}

// The product stays exact and is rounded once: 100000 units at 1.23456 make 123456, which becomes
// 123500 at two decimals.
int64_t convertUnits(int64_t units, const Ratio& rate, const std::string& targetCurrency) {
  return quantizeRatio(Ratio{big(units) * rate.numerator, rate.denominator},
                       postingPrecision(targetCurrency), Rounding::HalfAwayFromZero);
}

// Truncating means a tender is not credited with more than it is worth. With a tender rate of 1, a
// current rate of 3/2 and two decimals, 100000 units give 66666.67, cut to 66600; the automatic
// conversion gives 66700.
int64_t manualTenderDocumentAmount(const SettlementTender& tender, const SettlementTarget& target) {
  if (sameCurrency(tender, target))
    return tender.amountUnits;
  // amount × (sn/sd) ÷ (cn/cd) = amount·sn·cd ÷ (sd·cn)
  const mpz_class n =
      big(tender.amountUnits) * tender.rate.numerator * target.currentRate.denominator;
  const mpz_class d = tender.rate.denominator * target.currentRate.numerator;
  return floorToStep(n, d, postingStep(target.currency));
}

int64_t settlementTenderDocumentAmount(const SettlementTender& tender,
                                       const SettlementTarget& target) {
  if (sameCurrency(tender, target))
    return tender.amountUnits;
  // The base amount is rounded before the second conversion, so this can differ from one exact
  // division. settlementRoundingBound allows for that.
  const int64_t base = convertUnits(tender.amountUnits, tender.rate, target.baseCurrency);
  return convertUnits(base, reciprocal(target.currentRate), target.currency);
}

int64_t tenderDocumentAmount(const SettlementTender& tender, const SettlementTarget& target) {
  return tender.settlesRemainder ? settlementTenderDocumentAmount(tender, target)
                                 : manualTenderDocumentAmount(tender, target);
}

int64_t remainingTenderAmount(int64_t remainingUnits, const SettlementTender& tender,
                              const SettlementTarget& target) {
  if (sameCurrency(tender, target))
    return remainingUnits;
  // remaining × (cn/cd) ÷ (sn/sd) = remaining·cn·sd ÷ (cd·sn)
  const mpz_class n = big(remainingUnits) * target.currentRate.numerator * tender.rate.denominator;
  const mpz_class d = target.currentRate.denominator * tender.rate.numerator;
  // Floors to a single storage unit rather than a posting step, so converting the result back
  // cannot exceed the remaining balance.
  return small(floorDivide(n, d));
}

int64_t creditRoundingBound(const SettlementTender& tender, const SettlementTarget& target) {
  if (sameCurrency(tender, target))
    return 0;
  const Ratio& s = tender.rate;
  const Ratio& c = target.currentRate;
  // One step covers the truncation of the document value, and the ratio covers the tender unit
  // lost when the capacity was floored. At two decimals and a tender worth 3 document units per
  // unit, the bound is 100 + 3 = 103.
  return postingStep(target.currency) +
         small(ceilDivide(s.numerator * c.denominator, s.denominator * c.numerator));
}

int64_t settlementRoundingBound(const SettlementTender& tender, const SettlementTarget& target) {
  if (sameCurrency(tender, target))
    return 0;
  const mpz_class &sn = tender.rate.numerator, &sd = tender.rate.denominator;
  const mpz_class &cn = target.currentRate.numerator, &cd = target.currentRate.denominator;
  // The terms are one base step, half a tender step and half a document step, all brought to
  // document units over the common denominator 2·cn·sd. With steps of 100, a current rate of 3/2
  // and a tender rate of 1, this is 900 ÷ 6 = 150.
  const mpz_class n = 2 * big(postingStep(target.baseCurrency)) * cd * sd +
                      big(postingStep(tender.currency)) * sn * cd +
                      big(postingStep(target.currency)) * cn * sd;
  return small(ceilDivide(n, 2 * cn * sd));
}

namespace {

void checkRemainderRows(const std::vector<SettlementTender>& tenders) {
  const auto count = std::count_if(tenders.begin(), tenders.end(),
                                   [](const SettlementTender& t) { return t.settlesRemainder; });
  if (count > 1)
    throw PaymentError("payments.onlyOneRemainder");
  // The remainder row takes the whole balance, so a manual row after it would find nothing left
  // and turn entirely into credit.
  if (count == 1 && !tenders.back().settlesRemainder)
    throw PaymentError("payments.automaticMustBeLast");
}

TenderSettlementRow planRemainderRow(const SettlementTender& tender, const SettlementTarget& target,
                                     int64_t remaining) {
  TenderSettlementRow row;
  row.documentValue = settlementTenderDocumentAmount(tender, target);
  const int64_t difference = remaining - row.documentValue;
  if (difference < -settlementRoundingBound(tender, target) ||
      difference > settlementRoundingBound(tender, target))
    throw PaymentError("payments.automaticNoLongerMatches");
  // The row closes the balance exactly and uses the whole tender; the conversion difference, of
  // either sign, is recorded as rounding instead of staying open.
  row.allocatedUnits = remaining;
  row.appliedUnits = tender.amountUnits;
  row.roundingUnits = difference;
  return row;
}

TenderSettlementRow planManualRow(const SettlementTender& tender, const SettlementTarget& target,
                                  int64_t remaining) {
  TenderSettlementRow row;
  row.documentValue = manualTenderDocumentAmount(tender, target);
  // Tested before the zero-value check, so a tiny tender arriving after the balance is settled
  // becomes credit instead of failing as too small.
  if (remaining == 0) {  // nothing left to settle: the whole tender is party credit
    row.creditUnits = tender.amountUnits;
    return row;
  }
  if (row.documentValue == 0)
    throw PaymentError("payments.tooSmall");
  if (row.documentValue <= remaining) {
    row.allocatedUnits = row.documentValue;
    row.appliedUnits = tender.amountUnits;
    return row;
  }
  // Larger than the balance: apply what the balance absorbs, the rest is party credit.
  const int64_t capacity = remainingTenderAmount(remaining, tender, target);
  // Zero means that one storage unit of the tender is already worth more than the balance.
  if (capacity == 0)
    throw PaymentError("payments.cannotDivide");
  SettlementTender applied = tender;
  applied.amountUnits = capacity;
  row.allocatedUnits = remaining;
  row.appliedUnits = capacity;
  // Applied and credit units add up to the tender. Example at two decimals: 50000 remain and a
  // tender of 20000 is worth 60000 at 3 to 1; capacity is 16666 and credit 3334. The 16666 convert
  // back to 49900, leaving 100 of rounding, within the bound of 103.
  row.creditUnits = tender.amountUnits - capacity;
  row.roundingUnits = remaining - manualTenderDocumentAmount(applied, target);
  if (row.roundingUnits > creditRoundingBound(tender, target))
    throw PaymentError("payments.invalidCreditConversion");
  return row;
}

}  // namespace

TenderSettlementPlan planTenderSettlement(const SettlementTarget& target,
                                          const std::vector<SettlementTender>& tenders) {
  checkRemainderRows(tenders);
  TenderSettlementPlan plan;
  int64_t remaining = target.openUnits;
  // Each row sees the balance left by the rows before it, so order matters: with 100000 open,
  // same-currency tenders of 60000 and 50000 settle 60000 and 40000, and the second leaves 10000
  // as credit.
  for (const SettlementTender& tender : tenders) {
    if (tender.amountUnits <= 0)
      throw PaymentError("payments.tenderNotPositive");
    const TenderSettlementRow row = tender.settlesRemainder
                                        ? planRemainderRow(tender, target, remaining)
                                        : planManualRow(tender, target, remaining);
    remaining -= row.allocatedUnits;
    plan.rows.push_back(row);
  }
  plan.remainingUnits = remaining;
  return plan;
}

namespace {

// Text keeps numerators and denominators of any size exact in the snapshot.
Json ratioParts(const Ratio& ratio) {
  return {{"numerator", ratio.numerator.get_str()}, {"denominator", ratio.denominator.get_str()}};
}

}  // namespace

SettlementReview reviewSettlement(const SettlementTarget& target,
                                  const std::vector<SettlementTender>& tenders,
                                  const SettlementReviewKeys& keys) {
  SettlementReview review;
  review.difference = target.openUnits;
  Json rows = Json::array();
  for (size_t i = 0; i < tenders.size(); ++i) {
    const SettlementTender& tender = tenders[i];
    // A tender that is zero or negative does not change the difference but still gets its snapshot
    // row, so editing it later changes the snapshot. A positive difference means the tenders fall
    // short, a negative one that they exceed the balance.
    if (tender.amountUnits > 0)
      review.difference -= tenderDocumentAmount(tender, target);
    // Must be declared before key, which may refer to it for the rest of the iteration.
    const SettlementReviewKeys::Tender blank;
    const SettlementReviewKeys::Tender& key = i < keys.tenders.size() ? keys.tenders[i] : blank;
    rows.push_back({{"amount", tender.amountUnits},
                    {"currency", tender.currency},
                    {"rate", ratioParts(tender.rate)},
                    {"accountKey", key.accountKey},
                    {"kind", key.kind},
                    {"quoteKey", key.quoteKey},
                    {"settlesRemainder", tender.settlesRemainder}});
  }
  review.snapshot = canonicalJson(Json{{"currency", target.currency},
                                       {"baseCurrency", target.baseCurrency},
                                       {"rate", ratioParts(target.currentRate)},
                                       {"openUnits", target.openUnits},
                                       {"openBaseUnits", target.openBaseUnits},
                                       {"key", keys.targetKey},
                                       {"date", keys.date},
                                       {"tenders", rows}});
  return review;
}

TenderSettlementPlan planAcceptedSettlement(const SettlementTarget& target,
                                            const std::vector<SettlementTender>& tenders,
                                            const SettlementReviewKeys& keys,
                                            const SettlementAcceptance& acceptance) {
  const SettlementReview review = reviewSettlement(target, tenders, keys);
  // The snapshot also covers keys, date and open base units, so a change there voids the
  // acceptance even when the difference is the same.
  if (review.difference != acceptance.difference || review.snapshot != acceptance.snapshot)
    throw PaymentError("paymentEntry.acceptanceChanged");
  if (tenders.empty())
    throw PaymentError("paymentEntry.invalid");
  TenderSettlementPlan plan;
  int64_t remaining = target.openUnits;
  for (size_t i = 0; i < tenders.size(); ++i) {
    const SettlementTender& tender = tenders[i];
    if (tender.amountUnits <= 0)
      throw PaymentError("payments.tenderNotPositive");
    TenderSettlementRow row;
    row.documentValue = tenderDocumentAmount(tender, target);
    // With 100000 open and same-currency tenders of 60000 and 30000, the last row is allocated
    // 40000 with 10000 rounding. The roundings of all rows add up to the accepted difference.
    row.allocatedUnits = i + 1 == tenders.size() ? remaining : row.documentValue;
    if (row.allocatedUnits < 0 || row.allocatedUnits > remaining)
      throw PaymentError("paymentEntry.invalid");
    row.appliedUnits = tender.amountUnits;
    row.roundingUnits = row.allocatedUnits - row.documentValue;
    remaining -= row.allocatedUnits;
    plan.rows.push_back(row);
  }
  plan.remainingUnits = remaining;
  return plan;
}

namespace {

int64_t historicalBase(int64_t units, int64_t openUnits, int64_t openBase,
                       const std::string& baseCurrency) {
  // Taking the whole balance returns the whole base, so shares rounded earlier leave no residue
  // behind.
  if (units == openUnits)
    return openBase;
  const int64_t share = quantizeRatio(Ratio{big(units) * big(openBase), big(openUnits)},
                                      postingPrecision(baseCurrency), Rounding::HalfAwayFromZero);
  // Rounding up could pass the open base: a share of 59.99 from an open base of 60 rounds to 100
  // at two decimals and is capped at 60.
  return std::min(openBase, share);
}

}  // namespace

AllocationPlan planAllocation(const AllocationPlanInput& input) {
  // Also guarantees that the open units historicalBase divides by are above zero.
  if (input.documentUnits <= 0 || input.documentUnits > input.documentOpenUnits ||
      input.paymentUnits <= 0 || input.paymentUnits > input.paymentOpenUnits)
    throw PaymentError("allocation.exceedsBalance");
  AllocationPlan plan;
  plan.historicalDocumentBase = historicalBase(input.documentUnits, input.documentOpenUnits,
                                               input.documentOpenBaseUnits, input.baseCurrency);
  plan.historicalPaymentBase = historicalBase(input.paymentUnits, input.paymentOpenUnits,
                                              input.paymentOpenBaseUnits, input.baseCurrency);
  plan.currentDocumentBase =
      convertUnits(input.documentUnits, input.documentRate, input.baseCurrency);
  plan.currentPaymentBase = convertUnits(input.paymentUnits, input.paymentRate, input.baseCurrency);
  // Example for an inflow: document base 100000 historical and 110000 current, payment base 112000
  // historical and 110000 current. Document FX is 10000, payment FX 2000 and rounding 0, together
  // 12000, the gap between the historical bases.
  plan.documentFx = input.sign * (plan.currentDocumentBase - plan.historicalDocumentBase);
  plan.paymentFx = input.sign * (plan.historicalPaymentBase - plan.currentPaymentBase);
  plan.rounding = input.sign * (plan.currentPaymentBase - plan.currentDocumentBase);
  return plan;
}

int64_t paymentUnitsForDocument(int64_t documentUnits, const std::string& documentCurrency,
                                const Ratio& documentRate, const std::string& paymentCurrency,
                                const Ratio& paymentRate) {
  if (documentCurrency == paymentCurrency)
    return documentUnits;
  // Dividing the rates first gives one rounding with no stop at base currency. A small amount can
  // round to 0, which planAllocation refuses as payment units.
  return convertUnits(documentUnits, divideRatios(documentRate, paymentRate), paymentCurrency);
}

}  // namespace kestrova::app
