// The aggregate of one completed return at the till: its identities, numbering, intent, the sale
// it returns against, the credit note, refund payments and allocations as they were written, the
// return's lines and tender refunds, and the receipt. It is stored as the return's source payload.
//
// readPosReturnRecords serialises the written rows (inside the return's savepoint).
// validatePosReturnAggregate is pure: it re-derives every number from the intent's plan and the
// sale and throws PosRuntimeError ("invalid_sale_aggregate") at the first one that does not agree.
#pragma once

#include <cstdint>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// {sale: {invoice_id, currency, base_currency, exchange_rate, customer_id, location_id,
// payment_type, item_ids (by ordinal)}, credit_note: {..., items}, payments, allocations (one per
// payment, to the note), lines (pos_return_lines), refunds (pos_return_payments)}, in refund order.
Json readPosReturnRecords(TransactionContext& tx, int64_t saleInvoiceId, int64_t returnId,
                          int64_t creditNoteId, const std::vector<int64_t>& paymentIds);

void validatePosReturnAggregate(const Json& aggregate);

}  // namespace kestrova::app
