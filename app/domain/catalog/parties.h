// Customers and vendors: one parties table with two role flags, so a party may be both.
//
// Every function works inside the caller's transaction; writes run in a savepoint of it, record a
// mutation audit entry and queue the party for synchronisation. Failures are CatalogError (texts of
// the catalogue), PermissionDeniedError, CurrencySettingsError or MoneyError; nothing is written
// when one is raised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

enum class PartyRole { Customer, Vendor };

// "customers" / "vendors": the manifest resource of the role.
std::string_view partyRoleResource(PartyRole role);

// A value that may be left out (keep the stored one) or given as null (clear it).
template <typename T>
using PartyPatch = std::optional<std::optional<T>>;

struct PartyInput {
  std::string name;
  std::optional<std::string> phone;  // trimmed; blank stores NULL
  std::optional<bool> isCustomer;    // the other role flag, when asked
  std::optional<bool> isVendor;
  PartyPatch<int64_t> defaultPriceListId;  // customers only
  PartyPatch<std::string> defaultCurrency;
};

struct Party {
  int64_t id = 0;
  std::string syncId;
  std::string name;
  bool isCustomer = false;
  bool isVendor = false;
  std::optional<std::string> phone;
  std::optional<int64_t> defaultPriceListId;
  std::optional<std::string> defaultCurrency;
  std::optional<std::string> archivedAt;
  std::string createdAt;
  std::string updatedAt;
};

struct PartyQuery {
  std::string search;  // folded; every term must occur in the name or phone
  int64_t page = 0;    // 50 per page
  bool includeArchived = false;
};

struct PartyPage {
  std::vector<Party> rows;
  bool hasMore = false;
};

inline constexpr int64_t kCatalogPageSize = 50;

PartyPage getParties(TransactionContext& tx, PartyRole role, const PartyQuery& query);
// The party when it holds the role (archived ones included).
std::optional<Party> findParty(TransactionContext& tx, PartyRole role, int64_t id);

Party createParty(TransactionContext& tx, const DomainServices& services, PartyRole role,
                  const PartyInput& input);
// The party must exist, be active and hold the role ("Party not found").
Party updateParty(TransactionContext& tx, const DomainServices& services, PartyRole role,
                  int64_t id, const PartyInput& input);
// Archives the party (both roles: it is one record).
Party archiveParty(TransactionContext& tx, const DomainServices& services, PartyRole role,
                   int64_t id);
// Adds the role flag when missing (update permission of that role) and queues the party.
Party ensurePartyRole(TransactionContext& tx, const DomainServices& services, PartyRole role,
                      int64_t id);

// "Selected party does not exist (id=<id>)", "Selected party is archived (id=<id>)".
void ensureActivePartyExists(TransactionContext& tx, int64_t id);

// The documents that name a party, each with its fixed table and party column.
enum class PartyDocument { Invoice, Bill, CreditNote, DebitNote, DeliveryNote, PurchaseReceipt };
// An archived party may stay on a document that already names it; otherwise as
// ensureActivePartyExists.
void ensurePartyAvailableForExistingDocument(TransactionContext& tx, int64_t partyId,
                                             std::optional<int64_t> documentId,
                                             PartyDocument document);

// Re-folds the search text of every party that has none (rows written by other writers).
void refreshPartySearchText(TransactionContext& tx);

}  // namespace kestrova::app
