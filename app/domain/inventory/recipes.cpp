#include "app/domain/inventory/recipes.h"

#include <cmath>
#include <set>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_order.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/money/quantity.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"
#include "base/canonical_json.h"

namespace kestrova::app {
namespace {

// Puts the shared prefix before the code. Since it does not return, callers may use a row straight
// after the check that found it missing.
[[noreturn]] void manufacturingError(const std::string& code, const std::string& text) {
  throw InventoryAccountingError("manufacturing." + code, text);
}

// One error covers both causes, a change to the sold product and a change to a component, because
// both are resolved by reviewing the recipe.
[[noreturn]] void saleRecipeChanged() {
  manufacturingError("saleRecipeChanged",
                     "Review the recipe. The sold product and its components must still use the "
                     "units and inventory settings recorded on the recipe.");
}

// The step where an exact fraction becomes a double. Both scaling paths finish multiplying and
// dividing before it, so precision is lost once and not at every step.
double ratioValue(const Ratio& ratio) {
  return mpq_class(ratio.numerator, ratio.denominator).get_d();
}

}  // namespace

// Computes component times wanted quantity over output: a recipe using 3 for an output of 10 needs
// 7.5 for 25. Returns use it too, with the quantity sold in place of the recipe output.
double scaleRecipeQuantity(double componentQty, double quantity, double outputQty) {
  // The finite tests are needed because NaN compares false with zero and would pass the range
  // checks.
  if (!std::isfinite(componentQty) || !std::isfinite(quantity) || !std::isfinite(outputQty) ||
      componentQty <= 0 || quantity <= 0 || outputQty <= 0)
    manufacturingError("invalidQuantity", "Enter a quantity greater than zero.");
  const Ratio scaled = divideRatios(
      multiplyRatios(decimalRatio(componentQty), decimalRatio(quantity)), decimalRatio(outputQty));
  const double value = ratioValue(scaled);
  // Valid inputs can still leave the range of a double: a tiny result may become zero and a huge
  // one infinite, and neither may be stored as a quantity.
  if (!std::isfinite(value) || value <= 0)
    manufacturingError("invalidQuantity", "Enter a quantity greater than zero.");
  return value;
}

// An empty answer means the product has no active at-sale recipe, so the sale has nothing to
// expand. When a recipe exists but the settings around it have moved on, the call fails instead of
// answering a partial list.
std::vector<ComponentQuantity> atSaleComponents(TransactionContext& tx, int64_t productId,
                                                std::optional<int64_t> unitId,
                                                const std::string& quantity) {
  const auto recipe = tx.getFirstAsync(
      "SELECT recipe.id AS id, recipe.quantity AS quantity, recipe.unit_id AS unit_id, "
      "product.track_inventory AS tracks, product.selling_unit_id AS selling_unit_id "
      "FROM recipes AS recipe JOIN products AS product ON product.id = recipe.product_id "
      "WHERE recipe.product_id = ? AND recipe.mode = 'at_sale' AND recipe.archived_at IS NULL",
      {productId});
  if (!recipe)
    return {};
  const Json& recipeUnit = recipe->at("unit_id");
  // checkRecipe requires an untracked product when the recipe is saved, but the product can be
  // edited later, so the setting is tested again here. Units are compared when both are known; a
  // null on either side is accepted.
  if (integerMember(*recipe, "tracks") != 0 ||
      (unitId && !recipeUnit.is_null() && recipeUnit.get<int64_t>() != *unitId))
    saleRecipeChanged();
  // The quantity sold stays in its decimal text form up to this point, so it enters the fraction
  // without passing through a double.
  const Ratio sold = decimalRatio(quantity);
  const Ratio output = decimalRatio(recipe->at("quantity").get<double>());
  std::vector<ComponentQuantity> components;
  for (const Json& row : tx.getAllAsync(
           "SELECT component.product_id AS product_id, component.quantity AS quantity, "
           "product.track_inventory AS tracks, product.archived_at AS archived_at "
           "FROM recipe_components AS component JOIN products AS product ON product.id = "
           "component.product_id WHERE component.recipe_id = ? ORDER BY component.position, "
           "component.id",
           {integerMember(*recipe, "id")})) {
    // A component that was archived or is no longer tracked stops the whole expansion; leaving it
    // out would understate what the sale consumed.
    if (integerMember(row, "tracks") == 0 || !row.at("archived_at").is_null())
      saleRecipeChanged();
    // With 2 of the component per output of 4, a sale of 6 takes 2 times 6 over 4, which is 3.
    const Ratio scaled =
        divideRatios(multiplyRatios(decimalRatio(row.at("quantity").get<double>()), sold), output);
    components.push_back({integerMember(row, "product_id"), ratioValue(scaled)});
  }
  return components;
}

}  // namespace kestrova::app

// ---- recipes and production -----------------------------------------------------------------

namespace kestrova::app {
namespace {

// Also raised for an unknown mode, an inactive output product and an update of a recipe that does
// not exist, so the text does not always name the exact cause.
[[noreturn]] void invalidComponents() {
  manufacturingError("invalidComponents",
                     "Enter a positive output quantity and use each component once. The output "
                     "product cannot be its own component.");
}

// The outer join lets a product without a selling unit through, while a product whose unit is
// archived counts as inactive. The unit_id answered here is what recipes store as their unit.
std::optional<Json> activeProduct(TransactionContext& tx, int64_t productId) {
  return tx.getFirstAsync(
      "SELECT product.id AS id, product.sync_id AS sync_id, product.name AS name, "
      "product.track_inventory AS tracks, product.selling_unit_id AS unit_id FROM products AS "
      "product LEFT JOIN units AS unit ON unit.id = product.selling_unit_id WHERE product.id = ? "
      "AND product.archived_at IS NULL AND (unit.id IS NULL OR unit.archived_at IS NULL)",
      {productId});
}

// Tests the shape of the input first, which needs no queries, and then the products. The save
// relies on it having passed: it dereferences the product rows without testing them again.
void checkRecipe(TransactionContext& tx, const RecipeInput& input) {
  if (input.mode != "batch" && input.mode != "at_sale")
    invalidComponents();
  if (!std::isfinite(input.quantity) || input.quantity <= 0 || input.components.empty())
    invalidComponents();
  // Placed before the loops, so an oversized list is refused before a query is run for each
  // component.
  if (input.components.size() > kMaxRecipeComponents)
    manufacturingError("tooManyComponents", "This document has too many recipe components.");
  std::set<int64_t> seen;
  for (const RecipeComponentInput& component : input.components) {
    // The insert comes last in the condition and reports false for a product already listed, which
    // catches duplicates in the same pass.
    if (!std::isfinite(component.quantity) || component.quantity <= 0 ||
        component.productId == input.productId || !seen.insert(component.productId).second)
      invalidComponents();
  }
  const auto output = activeProduct(tx, input.productId);
  if (!output)
    invalidComponents();
  const bool tracks = integerMember(*output, "tracks") != 0;
  // Production puts the finished product into stock, so a batch output has to be tracked. With
  // at-sale consumption the components leave stock in its place, so the sold product must not be
  // tracked.
  if (input.mode == "batch" && !tracks)
    manufacturingError("batchOutputMustTrack",
                       "Turn on inventory tracking for the finished product.");
  if (input.mode == "at_sale" && tracks)
    manufacturingError(
        "saleOutputMustNotTrack",
        "Turn off inventory tracking for the product sold with at-sale consumption.");
  // Both modes take components out of stock, hence the same rule for both. A component may itself
  // be the output of a batch recipe; it is then consumed as stock and not broken down further.
  for (const RecipeComponentInput& component : input.components) {
    const auto product = activeProduct(tx, component.productId);
    if (!product || integerMember(*product, "tracks") == 0)
      manufacturingError("componentMustTrack",
                         "Each component must be an active, inventory-tracked product.");
  }
}

// A missing entry gives the same error as one that is already posted, so callers handle both as
// "not a draft".
Json requireProduction(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync("SELECT * FROM production_entries WHERE id = ?", {id});
  if (!row)
    manufacturingError("draftRequired", "Only a saved draft can be submitted.");
  return *row;
}

}  // namespace

Json saveRecipe(TransactionContext& tx, const DomainServices& services, const RecipeInput& input,
                std::optional<int64_t> existing) {
  requirePermission(services, "recipes", existing ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    checkRecipe(scoped, input);
    // Safe to dereference because checkRecipe has just found this product active in the same
    // transaction.
    const Json output = *activeProduct(scoped, input.productId);
    int64_t id = 0;
    if (existing) {
      const auto stored =
          scoped.getFirstAsync("SELECT product_id FROM recipes WHERE id = ?", {*existing});
      if (!stored)
        invalidComponents();
      // The recipe's sync id is built from its product's, so moving a recipe to another product
      // would break that tie.
      if (integerMember(*stored, "product_id") != input.productId)
        manufacturingError("recipeProductLocked", "The product on a saved recipe is fixed.");
      id = *existing;
      // The unit is taken from the product as it is now, so saving again after a unit change
      // brings the recipe back in line and lets atSaleComponents accept it.
      scoped.runAsync(
          "UPDATE recipes SET quantity = ?, unit_id = ?, mode = ?, updated_at = ? WHERE id = ?",
          {input.quantity, output.at("unit_id"), input.mode, nowIso(services), id});
      scoped.runAsync("DELETE FROM recipe_components WHERE recipe_id = ?", {id});
    } else {
      // The lookup filters on neither mode nor archiving, so a product has one recipe at most, and
      // an archived one still blocks a second.
      if (scoped.getFirstAsync("SELECT 1 AS found FROM recipes WHERE product_id = ?",
                               {input.productId}))
        manufacturingError("recipeExists",
                           "This product already has a recipe. Open the existing recipe to edit "
                           "it.");
      id = scoped
               .runAsync(
                   "INSERT INTO recipes (sync_id, product_id, quantity, unit_id, mode) "
                   "VALUES (?, ?, ?, ?, ?)",
                   {"recipe:" + textMember(output, "sync_id"), input.productId, input.quantity,
                    output.at("unit_id"), input.mode})
               .lastInsertRowId;
    }
    // Numbers the components from 0 in the order given. Readers sort by this position, so the
    // caller's order is kept.
    int64_t position = 0;
    for (const RecipeComponentInput& component : input.components) {
      const Json product = *activeProduct(scoped, component.productId);
      scoped.runAsync(
          "INSERT INTO recipe_components (recipe_id, product_id, unit_id, quantity, position) "
          "VALUES (?, ?, ?, ?, ?)",
          {id, component.productId, product.at("unit_id"), component.quantity, position++});
    }
    // Built by the same rule as in the insert, so it names the stored recipe on both the create
    // and the update path.
    const std::string syncId = "recipe:" + textMember(output, "sync_id");
    if (services.audit != nullptr)
      services.audit->record(scoped,
                             {"recipes", existing ? "update" : "create", syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "recipe", syncId);
    return *findRecipe(scoped, id);
  });
}

// Does not filter on archiving, so an archived recipe is still found by its id.
std::optional<Json> findRecipe(TransactionContext& tx, int64_t id) {
  auto row = tx.getFirstAsync("SELECT * FROM recipes WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  Json recipe = *row;
  recipe["components"] = tx.getAllAsync(
      "SELECT product_id, unit_id, quantity, position FROM recipe_components WHERE recipe_id = ? "
      "ORDER BY position, id",
      {id});
  return recipe;
}

// Covers status, location, recipe, product, unit, quantity and components. The effective date is
// left out because posting replaces it anyway, so saving an unchanged draft on a later day keeps
// its revision.
std::string productionRevision(TransactionContext& tx, int64_t id) {
  const Json entry = requireProduction(tx, id);
  Json components = Json::array();
  for (const Json& row :
       tx.getAllAsync("SELECT product_id, unit_id, quantity FROM production_components WHERE "
                      "production_entry_id = ? ORDER BY position, id",
                      {id}))
    components.push_back({row.at("product_id"), row.at("unit_id"), row.at("quantity")});
  return canonicalJson(Json{entry.at("sync_id"), entry.at("status"), entry.at("location_id"),
                            entry.at("recipe_id"), entry.at("product_id"), entry.at("unit_id"),
                            entry.at("quantity"), components});
}

Json saveProductionEntry(TransactionContext& tx, const DomainServices& services,
                         const ProductionInput& input, std::optional<int64_t> existing) {
  requirePermission(services, "production-entries", existing ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const auto recipe = scoped.getFirstAsync(
        "SELECT * FROM recipes WHERE id = ? AND mode = 'batch' AND archived_at IS NULL",
        {input.recipeId});
    if (!recipe)
      manufacturingError("batchRecipeRequired", "Select a batch recipe.");
    if (!std::isfinite(input.quantity) || input.quantity <= 0)
      manufacturingError("invalidQuantity", "Enter a quantity greater than zero.");
    // An entry without a location goes to the main one; the check that follows applies to that
    // default as well.
    const int64_t locationId = input.locationId ? *input.locationId : mainLocationId(scoped);
    if (!scoped.getFirstAsync("SELECT 1 AS found FROM locations WHERE id = ? AND archived_at IS "
                              "NULL",
                              {locationId}))
      throw InventoryAccountingError("location_missing", "Location not found");
    const std::string today = nowIso(services).substr(0, 10);
    int64_t id = 0;
    bool keepComponents = false;
    if (existing) {
      const Json entry = requireProduction(scoped, *existing);
      if (textMember(entry, "status") != "draft")
        manufacturingError("draftRequired", "Only a saved draft can be submitted.");
      // The update below does not touch the entry's unit, so a draft whose recipe now uses another
      // unit cannot be carried over and has to be replaced by a new one.
      if (entry.at("unit_id") != recipe->at("unit_id"))
        manufacturingError("unitChanged",
                           "A product’s selling unit changed. Review the recipe and save a new "
                           "production draft.");
      // With the same recipe and quantity the copied components stay, so changing the location
      // does not pull in later recipe edits. Going from 30 to 40 makes this false, and the
      // components are copied again from the recipe as it stands now.
      keepComponents = integerMember(entry, "recipe_id") == input.recipeId &&
                       entry.at("quantity").get<double>() == input.quantity;
      id = *existing;
      scoped.runAsync(
          "UPDATE production_entries SET recipe_id = ?, location_id = ?, product_id = ?, "
          "quantity = ?, effective_on = ?, updated_at = ? WHERE id = ?",
          {input.recipeId, locationId, recipe->at("product_id"), input.quantity, today,
           nowIso(services), id});
    } else {
      id = scoped
               .runAsync(
                   "INSERT INTO production_entries (sync_id, recipe_id, location_id, product_id, "
                   "unit_id, quantity, effective_on) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {createSyncId("prd", *services.clock), input.recipeId, locationId,
                    recipe->at("product_id"), recipe->at("unit_id"), input.quantity, today})
               .lastInsertRowId;
    }
    if (!keepComponents) {
      // Clears the old copy before the new one is written; for an entry just created there is
      // nothing to delete.
      scoped.runAsync("DELETE FROM production_components WHERE production_entry_id = ?", {id});
      // The recipe's own output is the divisor: with an output of 10 and a component of 4, an
      // entry for 25 stores 10.
      const double output = recipe->at("quantity").get<double>();
      for (const Json& component : scoped.getAllAsync(
               "SELECT product_id, unit_id, quantity, position FROM recipe_components WHERE "
               "recipe_id = ? ORDER BY position, id",
               {input.recipeId}))
        scoped.runAsync(
            "INSERT INTO production_components (production_entry_id, product_id, unit_id, "
            "quantity, position) VALUES (?, ?, ?, ?, ?)",
            {id, component.at("product_id"), component.at("unit_id"),
             scaleRecipeQuantity(component.at("quantity").get<double>(), input.quantity, output),
             component.at("position")});
    }
    if (services.audit != nullptr)
      services.audit->record(
          scoped, {"production-entries", existing ? "update" : "create",
                   textMember(requireProduction(scoped, id), "sync_id"), Json::object()});
    return *findProductionEntry(scoped, id);
  });
}

Json postProductionEntry(TransactionContext& tx, const DomainServices& services, int64_t id,
                         const std::optional<std::string>& revision) {
  requirePermission(services, "production-entries", "submit");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const Json entry = requireProduction(scoped, id);
    if (textMember(entry, "status") != "draft")
      manufacturingError("draftRequired", "Only a saved draft can be submitted.");
    if (revision && *revision != productionRevision(scoped, id))
      throw AppError("The draft changed since it was read.", "documents.draftChanged");
    const std::string now = nowIso(services);
    const std::string today = now.substr(0, 10);
    scoped.runAsync(
        "UPDATE production_entries SET status = 'posted', effective_on = ?, posted_at = ?, "
        "updated_at = ? WHERE id = ?",
        {today, now, now, id});
    const std::string syncId = textMember(entry, "sync_id");
    const int64_t locationId = integerMember(entry, "location_id");
    const auto currency = scoped.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
    auto movement = [&](int64_t productId, double quantity, const std::string& kind,
                        int64_t position) {
      const auto product =
          scoped.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {productId});
      NewMovement m;
      m.syncId = syncId + ":" + textMember(*product, "sync_id");
      m.productId = productId;
      m.locationId = locationId;
      m.quantity = quantity;
      m.eventKind = kind;
      m.sourceKind = "production_entry";
      m.sourceId = id;
      m.baseCurrency = currency ? textMember(*currency, "currency") : "USD";
      m.effectiveOn = today;
      m.instant = now;
      m.orderKey = documentOrderKey(syncId, position);
      return m;
    };
    RevaluationRequest revaluation;
    std::string lastKey;
    int64_t position = 0;
    for (const Json& component : scoped.getAllAsync(
             "SELECT product_id, quantity FROM production_components WHERE production_entry_id "
             "= ? ORDER BY position, id",
             {id})) {
      const WrittenMovement out = insertMovement(
          scoped, movement(integerMember(component, "product_id"),
                           -component.at("quantity").get<double>(), "production_out", ++position));
      lastKey = out.sortKey;
      revaluation.newEventIds.insert(out.id);
      revaluation.productIds.insert(integerMember(component, "product_id"));
    }
    NewMovement in = movement(integerMember(entry, "product_id"),
                              entry.at("quantity").get<double>(), "production_in", ++position);
    in.sortKeyAfter = lastKey;
    revaluation.newEventIds.insert(insertMovement(scoped, in).id);
    revaluation.productIds.insert(in.productId);
    try {
      revaluation.alerts = services.stockAlerts;
      revalueProducts(scoped, revaluation);
    } catch (const InsufficientValuedStockError& error) {
      throw InventoryAccountingError("manufacturing.insufficientStock",
                                     "Insufficient stock for " + error.productName() + ".");
    }
    if (services.audit != nullptr)
      services.audit->record(scoped, {"production-entries", "submit", syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "production_entry", syncId);
    return *findProductionEntry(scoped, id);
  });
}

std::optional<Json> findProductionEntry(TransactionContext& tx, int64_t id) {
  auto row = tx.getFirstAsync("SELECT * FROM production_entries WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  Json entry = *row;
  entry["components"] = tx.getAllAsync(
      "SELECT product_id, unit_id, quantity, position FROM production_components WHERE "
      "production_entry_id = ? ORDER BY position, id",
      {id});
  // The revision goes out with the entry so that a caller can hand it back when posting.
  entry["revision"] = productionRevision(tx, id);
  return entry;
}

void recordSaleRecipeComponents(TransactionContext& tx, const std::string& kind, int64_t itemId,
                                const std::vector<ComponentQuantity>& components) {
  // Any kind other than the first two is stored against a credit note line. The column name comes
  // from these three fixed texts, so no caller text enters the SQL; the values are bound.
  const std::string column = kind == "invoice"         ? "invoice_item_id"
                             : kind == "delivery_note" ? "delivery_note_item_id"
                                                       : "credit_note_item_id";
  // Deleting first makes a repeated call replace the earlier record. An empty list therefore
  // leaves the line without rows, which returnedRecipeComponents reads as a sale without a recipe.
  tx.runAsync("DELETE FROM sale_recipe_components WHERE " + column + " = ?", {itemId});
  int64_t position = 0;
  for (const ComponentQuantity& component : components)
    tx.runAsync("INSERT INTO sale_recipe_components (" + column +
                    ", product_id, quantity, position) VALUES (?, ?, ?, ?)",
                {itemId, component.productId, component.quantity, position++});
}

std::optional<std::vector<ComponentQuantity>> returnedRecipeComponents(
    TransactionContext& tx, int64_t invoiceItemId, int64_t creditNoteId,
    const std::string& returnedQuantity) {
  const auto recorded = tx.getAllAsync(
      "SELECT product_id, quantity FROM sale_recipe_components WHERE invoice_item_id = ? "
      "ORDER BY position, id",
      {invoiceItemId});
  if (recorded.empty())
    return std::nullopt;
  const double sold =
      tx.getFirstAsync("SELECT quantity FROM invoice_items WHERE id = ?", {invoiceItemId})
          ->at("quantity")
          .get<double>();
  const Quantity earlier = inventory_rows::sumQuantities(
      tx,
      "SELECT item.quantity AS quantity, count(*) AS count FROM credit_note_items AS item "
      "JOIN credit_notes AS note ON note.id = item.credit_note_id WHERE "
      "item.source_invoice_item_id = ? AND note.id <> ? AND note.docstatus = 1 AND "
      "note.archived_at IS NULL GROUP BY item.quantity",
      {invoiceItemId, creditNoteId});
  const double returned = std::stod(returnedQuantity);
  if ((earlier + Quantity::fromNumber(returned) - Quantity::fromNumber(sold)).toNumber() >
      kStockTolerance)
    manufacturingError("returnQuantity",
                       "The quantity returned exceeds the quantity sold on the original document.");
  std::vector<ComponentQuantity> components;
  for (const Json& row : recorded)
    components.push_back({integerMember(row, "product_id"),
                          scaleRecipeQuantity(row.at("quantity").get<double>(), returned, sold)});
  return components;
}

}  // namespace kestrova::app
