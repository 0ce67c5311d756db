// The settlement of a point-of-sale sale, from its intent alone: what each tender is worth in the
// sale currency, how the tenders settle the invoice (each its value, or, with a difference the
// cashier accepted, the plan of that acceptance), and the checks an intent's terms must pass.
//
// Terms (see pos_checkout.h): totalMinor, baseCurrency, rateDate, baseExchangeRate (sale → base),
// saleBaseQuote (a foreign sale's quote, pos_checkout_rates.h), acceptance ({difference,
// snapshot} of reviewPosSettlement) and tenders, each with currency, tenderedMinor, changeMinor,
// appliedMinor, exchangeRate (→ sale currency), baseExchangeRate (→ base) and exchangeRateQuote.
//
// Pure functions over JSON; failures are PosOperationError checkout_invalid_terms.
#pragma once

#include <string>
#include <vector>

#include "app/domain/money/ratio.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "base/json.h"

namespace kestrova::app {

// Sale → base, exactly: the sale quote's ratio in a foreign sale, else 1.
Ratio posSaleBaseRate(const Json& terms);
// Tender → base, exactly: its quote's ratio, else 1 (a tender in the base currency).
Ratio posTenderBaseRate(const Json& tender);

// The sale-currency value of a tender: its applied amount converted at its rate at the sale
// currency's precision (half away from zero), or in a foreign sale the manual tender conversion
// (applied × tender rate ÷ sale rate, truncated to the sale currency's step).
int64_t posAppliedAmount(const Json& terms, const Json& tender, const std::string& saleCurrency);

// The invoice the tenders settle (total in sale and base units at the sale rate) and the tenders
// as the settlement arithmetic sees them.
SettlementTarget posSettlementTarget(const Json& intent);
std::vector<SettlementTender> posSettlementInputs(const Json& intent);
SettlementReviewKeys posSettlementReviewKeys(const Json& intent);

// What the tenders leave open and the snapshot a cashier accepts it with.
SettlementReview reviewPosSettlement(const Json& intent);

// Per tender what its allocation settles of the invoice (allocatedUnits, roundingUnits).
// Without acceptance each tender settles its value; with one, the accepted plan.
std::vector<TenderSettlementRow> planPosSettlement(const Json& intent);

// The intent's terms checked in full (versions, rates and quotes, lines, totals, tenders and
// their values against the total, the accepted difference).
void validatePosSettlement(const Json& intent);

}  // namespace kestrova::app
