// Recipes: a batch recipe turns components into its product through production entries; an
// at-sale recipe consumes its components whenever its (untracked) product is sold. Quantities
// are scaled exactly (rationals over the decimal values, well beyond 40 significant digits)
// before they become movement quantities. Every function runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct ComponentQuantity {
  int64_t productId = 0;
  double quantity = 0;
};

// componentQty × quantity ÷ outputQty, exact on the decimal values; a result that is not finite
// and > 0 fails InventoryAccountingError("manufacturing.invalidQuantity").
double scaleRecipeQuantity(double componentQty, double quantity, double outputQty);

// The components a sale of quantity (decimal text) of the product consumes when it is sold
// through an at-sale recipe; empty when it has none. Fails "manufacturing.saleRecipeChanged"
// when the product tracks stock, the line's unit is not the recipe's, or a component no longer
// tracks stock or is archived.
std::vector<ComponentQuantity> atSaleComponents(TransactionContext& tx, int64_t productId,
                                                std::optional<int64_t> unitId,
                                                const std::string& quantity);

// What one document line consumed through an at-sale recipe (sale_recipe_components): the
// components an invoice or delivery-note line issued, or a credit-note line brought back. kind is
// "invoice", "delivery_note" or "credit_note"; the line's earlier record is replaced.
void recordSaleRecipeComponents(TransactionContext& tx, const std::string& kind, int64_t itemId,
                                const std::vector<ComponentQuantity>& components);

// The components a credit-note line returning returnedQuantity (decimal text) of an invoice line
// brings back: those the invoice line recorded, scaled by returned ÷ sold; nullopt when the
// invoice line recorded none. Returning more than was sold, counting the other submitted credit
// notes of that line, fails InventoryAccountingError("manufacturing.returnQuantity").
std::optional<std::vector<ComponentQuantity>> returnedRecipeComponents(
    TransactionContext& tx, int64_t invoiceItemId, int64_t creditNoteId,
    const std::string& returnedQuantity);

struct RecipeComponentInput {
  int64_t productId = 0;
  double quantity = 0;
};

struct RecipeInput {
  int64_t productId = 0;
  double quantity = 0;                           // output quantity, > 0
  std::string mode = "batch";                    // batch or at_sale
  std::vector<RecipeComponentInput> components;  // 1 to 1000, each once, never the output
};

inline constexpr size_t kMaxRecipeComponents = 1000;

// Creates (existing empty) or updates a recipe; its units are the products' selling units.
// Failures are InventoryAccountingErrors with the manufacturing codes (invalidComponents,
// recipeExists, recipeProductLocked, batchOutputMustTrack, saleOutputMustNotTrack,
// componentMustTrack, tooManyComponents).
Json saveRecipe(TransactionContext& tx, const DomainServices& services, const RecipeInput& input,
                std::optional<int64_t> existing = {});
std::optional<Json> findRecipe(TransactionContext& tx, int64_t id);

struct ProductionInput {
  int64_t recipeId = 0;
  std::optional<int64_t> locationId;  // the main location when absent
  double quantity = 0;
};

// Saves a production draft with the recipe's components scaled to its quantity (an existing
// draft keeps its components while its recipe and quantity are unchanged).
Json saveProductionEntry(TransactionContext& tx, const DomainServices& services,
                         const ProductionInput& input, std::optional<int64_t> existing = {});
// Posts a draft: a production_out per component and a production_in for the output, dated today
// and re-valued; the output's cost is the components' cost. A component without valued stock
// fails manufacturing.insufficientStock ("Insufficient stock for <name>.").
Json postProductionEntry(TransactionContext& tx, const DomainServices& services, int64_t id,
                         const std::optional<std::string>& revision = std::nullopt);
std::optional<Json> findProductionEntry(TransactionContext& tx, int64_t id);
std::string productionRevision(TransactionContext& tx, int64_t id);

}  // namespace kestrova::app
