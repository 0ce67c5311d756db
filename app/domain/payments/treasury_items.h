// Treasury items: the named income and expense heads a payment may be for instead of a party
// (rent, electricity, bank interest). A payment for an item posts against other income (inflow)
// or other expense (outflow); see payment_journal.h.
//
// Functions take the caller's transaction (safe from its thread only) and write in a savepoint
// with an audit record and a queued synchronisation. Failures are PaymentError
// (treasuryItems.invalid, treasuryItems.notFound) and PermissionDeniedError; nothing is written
// when one is thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"

namespace kestrova::app {

struct TreasuryItem {
  int64_t id = 0;
  std::string syncId;
  std::string name;
  std::string kind;  // income or expense
  std::string description;
  std::optional<std::string> archivedAt;
  std::string createdAt;
  std::string updatedAt;
};

// name: trimmed, 1 to 200 characters; kind: income or expense; description: at most 1000.
struct TreasuryItemInput {
  std::string name;
  std::string kind;
  std::string description;
};

struct TreasuryItemQuery {
  std::optional<std::string> kind;
  std::string search;  // part of the name, ignoring case
  bool includeArchived = false;
};

// Permission treasury.items.create.
TreasuryItem createTreasuryItem(TransactionContext& tx, const TreasuryItemInput& input,
                                const DomainServices& services);
// Permission treasury.items.update; an archived item cannot change (treasuryItems.notFound).
TreasuryItem updateTreasuryItem(TransactionContext& tx, int64_t id, const TreasuryItemInput& input,
                                const DomainServices& services);
// Permission treasury.items.delete: the item is archived; its payments keep it. Archiving an
// archived item fails treasuryItems.notFound.
TreasuryItem archiveTreasuryItem(TransactionContext& tx, int64_t id,
                                 const DomainServices& services);

std::optional<TreasuryItem> findTreasuryItem(TransactionContext& tx, int64_t id);
// Active items by kind, then name ignoring case, then id.
std::vector<TreasuryItem> listTreasuryItems(TransactionContext& tx, const TreasuryItemQuery& query);
// The item when it exists and is not archived; treasuryItems.notFound otherwise.
TreasuryItem requireActiveTreasuryItem(TransactionContext& tx, int64_t id);

}  // namespace kestrova::app
