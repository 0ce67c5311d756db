// Product templates: reusable attributes with values (size: S, M, L), templates that name a set of
// attributes with their prices, and the three-step creation of variant products from a template
// (load the values, prepare the combinations, commit them).
//
// Limits: 10 attributes per template, 100 values per attribute, 200 products per run. Editors hold
// a revision of what they read; saving or creating against a stale revision fails. Writes run in a
// savepoint of the caller's transaction; failures are CatalogError (creation failures carry the
// codes "resources.product-templates.errors.<code>") and write nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr size_t kTemplateMaxAttributes = 10;
inline constexpr size_t kAttributeMaxValues = 100;
inline constexpr size_t kTemplateMaxProductsPerRun = 200;
inline constexpr size_t kTemplateMaxValues = 1000;

struct AttributeValueInput {
  std::optional<std::string> key;  // the value's sync id when it exists already
  std::string value;
};

struct ProductAttributeInput {
  std::string name;
  std::vector<AttributeValueInput> values;
  std::optional<std::string> revision;  // what the editor read; required on update
};

// {id, syncId, name, values: [{id, key, value, sortOrder}], revision}
Json getProductAttribute(TransactionContext& tx, int64_t id);
// Every attribute (active ones unless includeArchived), as getProductAttribute reads it.
std::vector<Json> getProductAttributes(TransactionContext& tx, bool includeArchived);
Json saveProductAttribute(TransactionContext& tx, const DomainServices& services,
                          std::optional<int64_t> id, const ProductAttributeInput& input);

struct TemplatePriceInput {
  int64_t priceListId = 0;
  std::string price;  // blank: no price on that list
};

struct ProductTemplateInput {
  std::string name;
  std::optional<std::string> sku;
  std::optional<int64_t> categoryId;
  std::optional<int64_t> sellingUnitId;
  bool trackInventory = true;
  std::vector<int64_t> attributeIds;
  std::vector<TemplatePriceInput> prices;
  std::optional<std::string> revision;  // what the editor read; required on update
};

// {id, syncId, name, sku, categoryId, sellingUnitId, trackInventory, attributeIds, prices,
// revision}
Json getProductTemplateValues(TransactionContext& tx, int64_t id);
// Every template (active ones unless includeArchived) by name, as getProductTemplateValues reads
// it.
std::vector<Json> getProductTemplates(TransactionContext& tx, bool includeArchived);
Json saveProductTemplate(TransactionContext& tx, const DomainServices& services,
                         std::optional<int64_t> id, const ProductTemplateInput& input);

// Archives an attribute ("product-attributes") or a template ("product-templates").
Json archiveProductSetup(TransactionContext& tx, const DomainServices& services,
                         std::string_view resource, int64_t id);

// Step 1: every active value of the template's attributes, all selected, and the revision.
Json loadTemplateCreationInput(TransactionContext& tx, int64_t templateId);

struct TemplateCreationSelection {
  int64_t templateId = 0;
  std::string revision;  // from loadTemplateCreationInput
  std::vector<int64_t> valueIds;
};

// Step 2: one proposal per combination (attribute order): {name, valueIds, exists}.
std::vector<Json> prepareTemplateProducts(TransactionContext& tx,
                                          const TemplateCreationSelection& selection);
// Step 3: re-checks and creates the combinations; returns the created products.
std::vector<Json> commitTemplateProducts(TransactionContext& tx, const DomainServices& services,
                                         const TemplateCreationSelection& selection);

}  // namespace kestrova::app
