// What a new sales or purchase document starts with for a party: its currency and price list.
// Reads inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct PartyDocumentDefaults {
  std::string currency;
  std::optional<int64_t> priceListId;  // nullopt when no list is active
};

// Currency: returnCurrency when given (a return keeps the currency of what it returns); else, when
// more than one currency is enabled, the party's default currency if it is enabled; else the base
// currency. Price list: the party's default list while it is active, else the preferred list
// (getPreferredPriceListId). An unknown party (or none) has no defaults of its own.
PartyDocumentDefaults newDocumentDefaults(TransactionContext& tx, std::optional<int64_t> partyId,
                                          const std::optional<std::string>& returnCurrency = {});

}  // namespace kestrova::app
