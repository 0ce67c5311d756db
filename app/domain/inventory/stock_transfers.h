// Transfers of stock between locations (inventory_transfers): drafts, posting and cancelling.
//
// Posting takes each line's cost from the source location's layers oldest first (a layer of
// unknown cost or another base currency stops it; too little valued stock fails
// InsufficientValuedStockError) and stores the unit cost, total and breakdown
// [{layerId, quantity, unitCost}] on the line; it then writes a transfer_out at the source and a
// paired transfer_in at the destination (the in always sorts right after its out) and re-values
// the products. Cancelling writes paired transfer_reversal movements back, at the lines' unit
// costs, but only while the destination still holds every transferred quantity. Every write runs
// in a savepoint, is audited and queued for synchronisation; a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct TransferLineInput {
  int64_t productId = 0;
  double quantity = 0;  // lines with a quantity that is not finite and > 0 are dropped
};

struct TransferInput {
  int64_t sourceLocationId = 0;
  int64_t destinationLocationId = 0;
  std::string transferDate;  // business date
  std::optional<std::string> notes;
  std::vector<TransferLineInput> lines;
};

Json createInventoryTransfer(TransactionContext& tx, const DomainServices& services,
                             const TransferInput& input);
Json updateInventoryTransferDraft(TransactionContext& tx, const DomainServices& services,
                                  int64_t id, const TransferInput& input);
// revision: the draft revision the caller saw (inventoryTransferRevision); a different one fails
// documents.draftChanged.
Json postInventoryTransfer(TransactionContext& tx, const DomainServices& services, int64_t id,
                           const std::optional<std::string>& revision = std::nullopt);
Json cancelInventoryTransfer(TransactionContext& tx, const DomainServices& services, int64_t id);

std::optional<Json> findInventoryTransfer(TransactionContext& tx, int64_t id);
Json listInventoryTransfers(TransactionContext& tx);
std::string inventoryTransferRevision(TransactionContext& tx, int64_t id);

}  // namespace kestrova::app
