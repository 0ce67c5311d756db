// The arithmetic of settling documents with payments, over exact ratios (GMP): what a tender is
// worth in the document currency, how much of a tender a remaining balance can absorb, the
// rounding bounds that prove a difference is conversion rounding, the tender settlement plan, and
// the base values of one allocation.
//
// Amounts are storage units (ten-thousandths of the currency unit); rates are exact ratios giving
// one unit of a currency in the base currency. Nothing here uses floating point or the database.
// Failures are PaymentError with the fixed texts named below. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/domain/money/ratio.h"

namespace kestrova::app {

// The document side of a settlement: its currency, the business base currency, the current rate
// (document → base) and what is still open, in document and base units.
struct SettlementTarget {
  std::string currency;
  std::string baseCurrency;
  Ratio currentRate;
  int64_t openUnits = 0;
  int64_t openBaseUnits = 0;
};

// One tender row: an amount in its own currency and its rate to base. settlesRemainder marks the
// row that takes whatever the others leave (converted automatically).
struct SettlementTender {
  int64_t amountUnits = 0;
  std::string currency;
  Ratio rate;
  bool settlesRemainder = false;
};

// 10^(4 − posting precision of the currency): the smallest postable amount in storage units.
int64_t postingStep(const std::string& currency);

// A tender converted to the document currency, manually: amount × tenderRate ÷ currentRate,
// truncated down to the document's posting step. Its amount when in the document currency.
int64_t manualTenderDocumentAmount(const SettlementTender& tender, const SettlementTarget& target);
// The automatic conversion of a remainder row: amount to base at the tender rate, then to the
// document currency at the current rate, each half away from zero at the currency's precision.
int64_t settlementTenderDocumentAmount(const SettlementTender& tender,
                                       const SettlementTarget& target);
// The row's document value: automatic for a remainder row, else manual.
int64_t tenderDocumentAmount(const SettlementTender& tender, const SettlementTarget& target);
// The tender units a remaining document balance can absorb: remaining × currentRate ÷ tenderRate,
// truncated to storage units (the remaining itself in the document currency).
int64_t remainingTenderAmount(int64_t remainingUnits, const SettlementTender& tender,
                              const SettlementTarget& target);

// The largest document-unit rounding a split tender may leave: step(document) + ⌈tr ÷ cr⌉.
// 0 when the tender is in the document currency.
int64_t creditRoundingBound(const SettlementTender& tender, const SettlementTarget& target);
// The largest difference an automatic remainder row may show against the remaining balance:
// ⌈(2·step(base)·cd·sd + step(tender)·sn·cd + step(document)·cn·sd) ÷ (2·cn·sd)⌉ for rates
// cn/cd (current) and sn/sd (tender). 0 when the tender is in the document currency.
int64_t settlementRoundingBound(const SettlementTender& tender, const SettlementTarget& target);

// What each tender of a plan does, in the order given.
struct TenderSettlementRow {
  int64_t documentValue = 0;   // the tender's document value (whole tender)
  int64_t allocatedUnits = 0;  // document units it settles
  int64_t appliedUnits = 0;    // tender units applied to the document
  int64_t creditUnits = 0;     // tender units left as unapplied party credit
  int64_t roundingUnits = 0;   // document units settled beyond the tender's value (may be < 0)
};

struct TenderSettlementPlan {
  std::vector<TenderSettlementRow> rows;
  int64_t remainingUnits = 0;  // document units still open after every tender
};

// Plans tenders against the target without an accepted difference. Fails:
//   "Only one row may settle the remainder", "Automatic payment must be last",
//   "Payment amount must be positive", "Automatic payment no longer matches the remaining
//   balance", "Payment is too small to settle a document amount", "Payment cannot be divided at
//   storage precision", "Invalid credit conversion".
TenderSettlementPlan planTenderSettlement(const SettlementTarget& target,
                                          const std::vector<SettlementTender>& tenders);

// What the user reviews before accepting a difference: the target's key and date and, per tender
// (in order; missing rows read as blank), its account key, kind and quote key.
struct SettlementReviewKeys {
  struct Tender {
    std::string accountKey;
    std::string kind;
    std::string quoteKey;
  };
  std::string targetKey;
  std::string date;
  std::vector<Tender> tenders;
};
struct SettlementReview {
  int64_t difference = 0;  // open units − Σ document values of the positive tenders
  std::string snapshot;    // canonical JSON of the target and the tenders as reviewed
};
// The difference the tenders leave on the target and the snapshot it was computed from (currency,
// base, current rate as numerator and denominator text, open units and base, key, date and per
// tender its amount, rate, account key, kind, quote key and remainder flag).
SettlementReview reviewSettlement(const SettlementTarget& target,
                                  const std::vector<SettlementTender>& tenders,
                                  const SettlementReviewKeys& keys);

// A difference the user accepted: what the review showed.
struct SettlementAcceptance {
  int64_t difference = 0;
  std::string snapshot;
};
// Plans tenders with an accepted difference: the acceptance must equal a fresh review
// ("paymentEntry.acceptanceChanged"); each tender settles its document value except the last,
// which takes whatever remains; rounding = allocated − value. Every tender must be positive
// ("Payment amount must be positive"); a remainder that the earlier tenders already exceed fails
// paymentEntry.invalid. No unapplied credit and nothing remaining.
TenderSettlementPlan planAcceptedSettlement(const SettlementTarget& target,
                                            const std::vector<SettlementTender>& tenders,
                                            const SettlementReviewKeys& keys,
                                            const SettlementAcceptance& acceptance);

// One allocation of payment money to a document, as planned from the open balances.
struct AllocationPlanInput {
  int sign = 1;  // +1 for inflows (invoices, debit notes), -1 for outflows
  std::string baseCurrency;
  int64_t documentUnits = 0;  // allocated, document currency
  int64_t documentOpenUnits = 0;
  int64_t documentOpenBaseUnits = 0;
  Ratio documentRate;        // document → base at the settlement date
  int64_t paymentUnits = 0;  // allocated, payment currency
  int64_t paymentOpenUnits = 0;
  int64_t paymentOpenBaseUnits = 0;
  Ratio paymentRate;  // payment → base
};

struct AllocationPlan {
  int64_t historicalDocumentBase = 0;
  int64_t historicalPaymentBase = 0;
  int64_t currentDocumentBase = 0;
  int64_t currentPaymentBase = 0;
  int64_t documentFx = 0;  // sign × (current − historical document base)
  int64_t paymentFx = 0;   // sign × (historical − current payment base)
  int64_t rounding = 0;    // sign × (current payment base − current document base)
};

// Historical bases: the whole open base when the whole balance is taken, else
// min(open base, units × open base ÷ open units at base precision). Current bases: the units at
// the given rates, half away from zero at base precision. documentFx + paymentFx + rounding =
// sign × (historical payment base − historical document base) always holds. Fails
// "allocation.exceedsBalance" texts when an amount is not within 0 < amount ≤ open.
AllocationPlan planAllocation(const AllocationPlanInput& input);

// The payment units that settle documentUnits: equal currencies take the same amount, otherwise
// documentUnits × documentRate ÷ paymentRate, half away from zero at the payment's precision.
int64_t paymentUnitsForDocument(int64_t documentUnits, const std::string& documentCurrency,
                                const Ratio& documentRate, const std::string& paymentCurrency,
                                const Ratio& paymentRate);

// units × rate, half away from zero at the target currency's posting precision.
int64_t convertUnits(int64_t units, const Ratio& rate, const std::string& targetCurrency);

}  // namespace kestrova::app
