// Units and invoice destinations: records that are only localised names (a JSON object from
// locale to name). Units keep them in `names`, destinations in `name`.
//
// Records are JSON objects with camel-case members (id, syncId, names or name, archivedAt,
// createdAt, updatedAt). Writes run in a savepoint of the caller's transaction, record an audit
// entry and queue the record; failures are CatalogError or PermissionDeniedError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

enum class NamedRecordKind { Unit, Destination };

struct NamedRecordQuery {
  std::string search;  // destinations: any localised name containing it, ignoring case
  bool includeArchived = false;
};

std::vector<Json> getNamedRecords(TransactionContext& tx, NamedRecordKind kind,
                                  const NamedRecordQuery& query);
std::vector<Json> getUnitsByIds(TransactionContext& tx, const std::vector<int64_t>& ids);
// The unit's name in the locale (falling back as localised names do); "" when unknown.
std::string getUnitLabel(TransactionContext& tx, int64_t id, std::string_view locale);
std::optional<Json> findNamedRecord(TransactionContext& tx, NamedRecordKind kind, int64_t id);
// names: the localised names ("Unit name is required" / "Destination name is required" when none
// is left). An update merges the given names over the stored ones.
Json createNamedRecord(TransactionContext& tx, const DomainServices& services, NamedRecordKind kind,
                       const Json& names);
Json updateNamedRecord(TransactionContext& tx, const DomainServices& services, NamedRecordKind kind,
                       int64_t id, const Json& names);
Json archiveNamedRecord(TransactionContext& tx, const DomainServices& services,
                        NamedRecordKind kind, int64_t id);

}  // namespace kestrova::app
