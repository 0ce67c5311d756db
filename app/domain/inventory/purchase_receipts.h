// Purchase receipts: goods received before their bill. A draft is saved and edited; submitting it
// makes it immutable, writes one purchase movement per line (sync id "<receipt>:stock:<n>"),
// re-values the products and posts the receipt's journal (Dr inventory under the perpetual
// method or purchase_holding under the periodic one, Cr goods received not invoiced for the
// vendor). The bill made from a submitted receipt is a draft credit bill carrying the receipt's
// lines; asking again returns the same bill. Every write runs in a savepoint of the caller's
// transaction; a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct PurchaseReceiptLineInput {
  int64_t productId = 0;
  double quantity = 0;
  std::string unitCost;  // decimal currency units, > 0
};

struct PurchaseReceiptInput {
  std::string receiptNumber;
  int64_t vendorId = 0;
  int64_t locationId = 0;
  std::string receivedOn;  // business date
  std::string currency;
  std::vector<PurchaseReceiptLineInput> lines;
};

// Creates a draft (id empty) or updates a draft. Failures are InventoryAccountingErrors with the
// receipt texts ("Purchase receipt requires one positive, costed line per owned product", "Purchase
// receipt needs a vendor", "Purchase receipt needs an active stock location", currency and product
// checks, "Submitted receipts are immutable").
Json savePurchaseReceipt(TransactionContext& tx, const DomainServices& services,
                         const PurchaseReceiptInput& input, std::optional<int64_t> id = {});
Json submitPurchaseReceipt(TransactionContext& tx, const DomainServices& services, int64_t id,
                           const std::optional<std::string>& revision = std::nullopt);
// The bill of a submitted receipt: the existing one, or a new draft dated billDate.
Json makePurchaseReceiptBill(TransactionContext& tx, const DomainServices& services, int64_t id,
                             const std::string& billDate);
std::optional<Json> findPurchaseReceipt(TransactionContext& tx, int64_t id);
std::string purchaseReceiptRevision(TransactionContext& tx, int64_t id);

}  // namespace kestrova::app
