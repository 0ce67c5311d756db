// Stock locations: localised names kept in step with an English display name, a short unique code
// and one main location (sync id "seed-location-main", code "MAIN") that exists from first need.
//
// Records are JSON objects with camel-case members (id, syncId, name, names, code, isMain,
// restoredAt, archivedAt, createdAt, updatedAt). Writes run in a savepoint of the caller's
// transaction, record an audit entry and queue the location; failures are CatalogError (codes
// "locations.*" where the screens translate them) or PermissionDeniedError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct LocationInput {
  Json names = Json::object();      // locale → name
  std::optional<std::string> name;  // a single legacy name: Arabic script files it under "ar"
  std::optional<std::string> code;  // suggested from the name when not given
};

// Main first, then by name.
std::vector<Json> getLocations(TransactionContext& tx, bool includeArchived);
int64_t countActiveLocations(TransactionContext& tx);
std::optional<int64_t> getOnlyActiveLocationId(TransactionContext& tx);
std::optional<int64_t> getFirstActiveLocationId(TransactionContext& tx);
std::optional<Json> findLocation(TransactionContext& tx, int64_t id);
// Creates the main location when it is missing (seed language: the workspace language setting).
int64_t getMainLocationId(TransactionContext& tx);

// None → main; unknown → "Location not found"; archived → "Archived locations cannot be used for
// new stock movements".
int64_t resolveStockLocationId(TransactionContext& tx, std::optional<int64_t> id);
int64_t resolveDocumentLocationId(TransactionContext& tx, std::optional<int64_t> id,
                                  bool stockLocationsEnabled);
bool locationHasStock(TransactionContext& tx, const std::string& syncId);

// The first free code for the name (see location_code.h); excludeId: the location being edited.
std::string suggestLocationCode(TransactionContext& tx, std::string_view name,
                                std::optional<int64_t> excludeId = std::nullopt);
// The normalised code when no other location (archived ones included) holds it.
std::string assertLocationCodeAvailable(TransactionContext& tx, std::string_view code,
                                        std::optional<int64_t> excludeId = std::nullopt);

Json createLocation(TransactionContext& tx, const DomainServices& services,
                    const LocationInput& input);
Json updateLocation(TransactionContext& tx, const DomainServices& services, int64_t id,
                    const LocationInput& input);
Json archiveLocation(TransactionContext& tx, const DomainServices& services, int64_t id);
Json restoreLocation(TransactionContext& tx, const DomainServices& services, int64_t id);

}  // namespace kestrova::app
