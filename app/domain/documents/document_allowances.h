// The checks of a price allowance: a credit note (purpose price_allowance) that lowers the price
// of an original credit invoice without taking goods back. Run when the note is submitted, in the
// caller's transaction; failures are DocumentAccountingError sourceInvoice, sourceAllowance or
// allowanceLimit. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

struct PriceAllowance {
  std::optional<int64_t> id;  // the note itself once saved (left out of "already credited")
  std::optional<int64_t> sourceInvoiceId;
  std::optional<int64_t> partyId;
  std::string paymentType;
  std::string currency;
  double rate = 1;
  std::string issuedOn;  // YYYY-MM-DD
  int64_t total = 0;     // document currency, storage units
  int64_t tax = 0;
  std::optional<std::string> taxTreatment;
};

// The original must be a submitted, active credit invoice of the same customer in its own base
// currency, with the allowance in that currency at its rate, not dated before it, with no physical
// return against it, and tax (on either) only when collected for the authority. Limits: total >
// tax; total <= invoice total - allowances already credited - max(amount allocated to the invoice
// now, amount allocated as of the allowance date); tax <= invoice tax - allowance tax already
// credited; total - tax <= invoice net - allowance net already credited.
void assertPriceAllowance(SqlExecutor& sql, const PriceAllowance& note);

}  // namespace kestrova::app
