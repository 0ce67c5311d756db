// The aggregate of one completed point-of-sale sale: its identities, numbering, intent, the
// invoice, payments and allocations as they were written, the register snapshot and the receipt.
// It is stored as the sale's source payload and is what a peer receives.
//
// readPosSaleRecords serialises the invoice, its items, the tender payments and their allocations
// from the database (inside the sale's savepoint). validatePosSaleAggregate is pure: it re-derives
// every number of the aggregate from its intent and throws PosRuntimeError
// ("invalid_sale_aggregate") at the first one that does not agree.
#pragma once

#include <vector>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// {invoice: {..., items: [...]}, payments: [...], allocations: [...]} in tender order.
Json readPosSaleRecords(TransactionContext& tx, int64_t invoiceId,
                        const std::vector<int64_t>& paymentIds);

void validatePosSaleAggregate(const Json& aggregate);

}  // namespace kestrova::app
