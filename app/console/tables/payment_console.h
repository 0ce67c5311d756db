// What the payments, payment-matching and cash tables share: a payment and an allocation as the
// console shows them.
#pragma once

#include "app/domain/payments/payment_allocations.h"
#include "app/domain/payments/payments.h"
#include "base/json.h"

namespace kestrova::app {

Json paymentJson(const Payment& payment);
Json allocationJson(const PaymentAllocation& allocation);

}  // namespace kestrova::app
