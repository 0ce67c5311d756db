// Product categories: a tree of named categories with an optional colour.
//
// Records are JSON objects with camel-case members (id, syncId, name, parentCategoryId,
// description, color, archivedAt, createdAt, updatedAt). Writes run in a savepoint of the caller's
// transaction, record an audit entry and queue the record; failures are CatalogError or
// PermissionDeniedError and write nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct CategoryInput {
  std::string name;
  std::optional<int64_t> parentCategoryId;
  std::string description;
  std::optional<std::string> color;  // "#" and six hex digits (stored upper-cased); blank: none
};

std::vector<Json> getCategories(TransactionContext& tx, bool includeArchived);
std::optional<Json> findCategory(TransactionContext& tx, int64_t id);
Json createCategory(TransactionContext& tx, const DomainServices& services,
                    const CategoryInput& input);
Json updateCategory(TransactionContext& tx, const DomainServices& services, int64_t id,
                    const CategoryInput& input);
Json archiveCategory(TransactionContext& tx, const DomainServices& services, int64_t id);

}  // namespace kestrova::app
