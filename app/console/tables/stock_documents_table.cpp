// inventory-transfers.*, purchase-receipts.*, recipes.* and production-entries.*: the stock
// documents of the inventory module. Lines travel as "<product id>:<quantity>" entries
// (receipts "<product id>:<quantity>:<unit cost>").
#include <stdexcept>

#include "app/console/console_error.h"
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/purchase_receipts.h"
#include "app/domain/inventory/recipes.h"
#include "app/domain/inventory/stock_transfers.h"

namespace kestrova::app {
namespace {

// These keys name the resource, its operations and the target of its id reference, so each is
// written once. They are std::string objects with static storage, so code in another source file
// should not build the tables from its own static initialisers, where these may not be constructed
// yet.
const std::string kTransfers = "inventory-transfers";
const std::string kReceipts = "purchase-receipts";
const std::string kRecipes = "recipes";
const std::string kProduction = "production-entries";

// Being noreturn lets quantityOf end in its catch block without a return value, and lets callers
// dereference optionals right after their check.
[[noreturn]] void invalidEntry(const std::string& name) {
  throw ConsoleError("console.invalid_argument",
                     "Argument " + name + " must be entries of the form productId:quantity");
}

// Turns the whole text into a number or rejects it. std::stod stops at the first character it
// cannot use, so its success alone does not prove that the text was a number.
double quantityOf(const std::string& text, const std::string& name) {
  try {
    size_t used = 0;
    const double value = std::stod(text, &used);
    // For "5kg" stod returns 5 with used at 1 while the size is 4, so the entry is refused instead
    // of silently losing its tail.
    if (used != text.size())
      invalidEntry(name);
    return value;
  } catch (const std::logic_error&) {
    // std::logic_error is the base of both exceptions stod throws: invalid_argument for text with
    // no number, including empty text, and out_of_range for something like "1e999". Both become
    // the same console error.
    invalidEntry(name);
  }
}

// "<product id>:<quantity>" entries.
std::vector<std::pair<int64_t, double>> productQuantities(const Arguments& args,
                                                          const std::string& name) {
  // Entries keep the order they were given in, and a product that appears twice yields two
  // entries, as nothing is merged here. An empty list gives an empty result rather than an error.
  std::vector<std::pair<int64_t, double>> entries;
  for (const KeyedEntry& entry : keyedEntries(args, name)) {
    const std::optional<int64_t> product = digitsId(entry.key);
    // Both optionals must be checked before they are dereferenced below. One bad entry throws, so
    // the caller never receives a partly read list.
    if (!product || !entry.value)
      invalidEntry(name);
    // "12:3.5" arrives as key "12" and value "3.5" and is stored as product 12 with quantity 3.5.
    entries.push_back({*product, quantityOf(*entry.value, name)});
  }
  return entries;
}

ResourceDefinition resource(const std::string& key, const std::string& module,
                            std::vector<FieldDefinition> fields) {
  ResourceDefinition definition;
  definition.key = key;
  definition.module = module;
  definition.fields = std::move(fields);
  definition.fields.insert(definition.fields.begin(),
                           internal(readOnly(field("id", FieldKind::Integer))));
  return definition;
}

// Unlike the read-only id field in resource, this is an input: a required reference to a record of
// the same resource the operation belongs to.
ArgumentDefinition idArgument(const std::string& key) {
  return required(reference("id", key));
}

// Turns an empty lookup result into a not-found failure for the get operations. The dereference at
// the end relies on failNotFound never returning.
Json existing(const std::optional<Json>& record) {
  if (!record)
    failNotFound("Record not found");
  return *record;
}

// ---- transfers ----

std::vector<ArgumentDefinition> transferArguments() {
  // Shared by the resource fields, create and update. Since update uses the same required entries,
  // it takes the complete document with all its lines, not just the changed values.
  return {required(reference("sourceLocationId", "locations")),
          required(reference("destinationLocationId", "locations")),
          required(field("transferDate", FieldKind::Date)), field("notes", FieldKind::Text),
          required(field("lines", FieldKind::TextList))};
}

// Builds the input for both create and update. The id is not part of it, so the update handler
// reads that separately and passes it beside the input.
TransferInput readTransfer(const Arguments& args) {
  TransferInput input;
  input.sourceLocationId = args.integer("sourceLocationId");
  input.destinationLocationId = args.integer("destinationLocationId");
  input.transferDate = args.text("transferDate");
  input.notes = args.optionalText("notes");
  for (const auto& [product, quantity] : productQuantities(args, "lines"))
    input.lines.push_back({product, quantity});
  return input;
}

ModuleTable transfersTable() {
  ModuleTable table;
  table.resource = resource(kTransfers, "stock", transferArguments());
  table.resource.actions = {"submit", "cancel"};
  std::vector<ArgumentDefinition> update = transferArguments();
  update.insert(update.begin(), idArgument(kTransfers));
  table.operations = {
      catalogOperation(kTransfers, "list", "view", OperationKind::Read, {},
                       [](const Arguments&, const OperationCall& call) {
                         return listInventoryTransfers(call.transaction);
                       }),
      catalogOperation(kTransfers, "get", "view", OperationKind::Read, {idArgument(kTransfers)},
                       [](const Arguments& args, const OperationCall& call) {
                         return existing(
                             findInventoryTransfer(call.transaction, args.integer("id")));
                       }),
      catalogOperation(kTransfers, "create", "create", OperationKind::Write, transferArguments(),
                       [](const Arguments& args, const OperationCall& call) {
                         return createInventoryTransfer(call.transaction, call.services,
                                                        readTransfer(args));
                       }),
      catalogOperation(kTransfers, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         return updateInventoryTransferDraft(call.transaction, call.services,
                                                             args.integer("id"),
                                                             readTransfer(args));
                       }),
      catalogOperation(kTransfers, "submit", "submit", OperationKind::Write,
                       {idArgument(kTransfers), field("revision", FieldKind::Text)},
                       [](const Arguments& args, const OperationCall& call) {
                         return postInventoryTransfer(call.transaction, call.services,
                                                      args.integer("id"),
                                                      args.optionalText("revision"));
                       }),
      catalogOperation(
          kTransfers, "cancel", "cancel", OperationKind::Write, {idArgument(kTransfers)},
          [](const Arguments& args, const OperationCall& call) {
            return cancelInventoryTransfer(call.transaction, call.services, args.integer("id"));
          }),
  };
  return table;
}

// ---- purchase receipts ----

std::vector<ArgumentDefinition> receiptArguments() {
  // Every entry is required, so readReceipt can use the plain accessors and has no fallbacks to
  // choose.
  return {required(field("receiptNumber", FieldKind::Text)),
          required(reference("vendorId", "vendors")),
          required(reference("locationId", "locations")),
          required(field("receivedOn", FieldKind::Date)),
          required(field("currency", FieldKind::Currency)),
          required(field("lines", FieldKind::TextList))};
}

// Reads the header values first and then the three-part lines, which productQuantities cannot
// handle because it expects a bare product id as the key.
PurchaseReceiptInput readReceipt(const Arguments& args) {
  PurchaseReceiptInput input;
  input.receiptNumber = args.text("receiptNumber");
  input.vendorId = args.integer("vendorId");
  input.locationId = args.integer("locationId");
  input.receivedOn = args.text("receivedOn");
  input.currency = args.text("currency");
  // "<product id>:<quantity>:<unit cost>": the last ":" separates the cost.
  for (const KeyedEntry& entry : keyedEntries(args, "lines")) {
    // The cost has already been split off, so this colon divides product from quantity.
    // "12:3:4.50" arrives as key "12:3" and value "4.50"; the colon is at index 2, giving product
    // 12 and quantity 3.
    const size_t colon = entry.key.find(':');
    // A two-part entry such as "12:3" leaves the key "12" without a colon and is refused here. The
    // check must come before the substr calls: npos + 1 wraps to 0, so the whole key would be read
    // as the quantity.
    if (colon == std::string::npos || !entry.value || entry.value->empty())
      invalidEntry("lines");
    const std::optional<int64_t> product = digitsId(entry.key.substr(0, colon));
    if (!product)
      invalidEntry("lines");
    // The cost is handed on as text, checked only for not being empty, while the quantity becomes
    // a double. A surplus part fails in quantityOf: "12:3:4:5" leaves "3:4" as the quantity, where
    // stod stops after the 3.
    input.lines.push_back(
        {*product, quantityOf(entry.key.substr(colon + 1), "lines"), *entry.value});
  }
  return input;
}

ModuleTable receiptsTable() {
  ModuleTable table;
  table.resource = resource(kReceipts, "purchase", receiptArguments());
  table.resource.actions = {"submit", "make-bill"};
  std::vector<ArgumentDefinition> update = receiptArguments();
  update.insert(update.begin(), idArgument(kReceipts));
  table.operations = {
      catalogOperation(kReceipts, "get", "view", OperationKind::Read, {idArgument(kReceipts)},
                       [](const Arguments& args, const OperationCall& call) {
                         return existing(findPurchaseReceipt(call.transaction, args.integer("id")));
                       }),
      catalogOperation(kReceipts, "create", "create", OperationKind::Write, receiptArguments(),
                       [](const Arguments& args, const OperationCall& call) {
                         return savePurchaseReceipt(call.transaction, call.services,
                                                    readReceipt(args));
                       }),
      catalogOperation(kReceipts, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         return savePurchaseReceipt(call.transaction, call.services,
                                                    readReceipt(args), args.integer("id"));
                       }),
      catalogOperation(kReceipts, "submit", "submit", OperationKind::Write,
                       {idArgument(kReceipts), field("revision", FieldKind::Text)},
                       [](const Arguments& args, const OperationCall& call) {
                         return submitPurchaseReceipt(call.transaction, call.services,
                                                      args.integer("id"),
                                                      args.optionalText("revision"));
                       }),
      catalogOperation(kReceipts, "make-bill", "create", OperationKind::Write,
                       {idArgument(kReceipts), required(field("billDate", FieldKind::Date))},
                       [](const Arguments& args, const OperationCall& call) {
                         return makePurchaseReceiptBill(call.transaction, call.services,
                                                        args.integer("id"), args.text("billDate"));
                       }),
  };
  return table;
}

// ---- recipes and production ----

std::vector<ArgumentDefinition> recipeArguments() {
  // Only mode may be omitted. The quantity here belongs to the recipe itself, while each component
  // carries its own quantity inside its text entry.
  return {required(reference("productId", "products")),
          required(field("quantity", FieldKind::Number)), choice("mode", {"batch", "at_sale"}),
          required(field("components", FieldKind::TextList))};
}

RecipeInput readRecipe(const Arguments& args) {
  RecipeInput input;
  input.productId = args.integer("productId");
  input.quantity = args.number("quantity");
  // The fallback must remain one of the choices offered in recipeArguments, because it is filled
  // in after the arguments were declared and is not compared with that list here.
  input.mode = args.optionalText("mode").value_or("batch");
  // Components use the same two-part form as transfer lines, so "7:0.25" means 0.25 of product 7.
  for (const auto& [product, quantity] : productQuantities(args, "components"))
    input.components.push_back({product, quantity});
  return input;
}

ModuleTable recipesTable() {
  ModuleTable table;
  table.resource = resource(kRecipes, "stock", recipeArguments());
  std::vector<ArgumentDefinition> update = recipeArguments();
  update.insert(update.begin(), idArgument(kRecipes));
  table.operations = {
      catalogOperation(kRecipes, "get", "view", OperationKind::Read, {idArgument(kRecipes)},
                       [](const Arguments& args, const OperationCall& call) {
                         return existing(findRecipe(call.transaction, args.integer("id")));
                       }),
      catalogOperation(kRecipes, "create", "create", OperationKind::Write, recipeArguments(),
                       [](const Arguments& args, const OperationCall& call) {
                         return saveRecipe(call.transaction, call.services, readRecipe(args));
                       }),
      catalogOperation(kRecipes, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         return saveRecipe(call.transaction, call.services, readRecipe(args),
                                           args.integer("id"));
                       }),
  };
  return table;
}

// The location is optional here, in contrast to transfers and receipts, where the locations are
// required.
std::vector<ArgumentDefinition> productionArguments() {
  return {required(reference("recipeId", "recipes")), reference("locationId", "locations"),
          required(field("quantity", FieldKind::Number))};
}

ProductionInput readProduction(const Arguments& args) {
  // The values are matched to ProductionInput by position, so their order must follow the order of
  // its members. An omitted location stays an empty optional and is left for the domain code to
  // deal with.
  return {args.integer("recipeId"), args.optionalInteger("locationId"), args.number("quantity")};
}

ModuleTable productionTable() {
  ModuleTable table;
  table.resource = resource(kProduction, "stock", productionArguments());
  table.resource.actions = {"submit"};
  std::vector<ArgumentDefinition> update = productionArguments();
  update.insert(update.begin(), idArgument(kProduction));
  table.operations = {
      catalogOperation(kProduction, "get", "view", OperationKind::Read, {idArgument(kProduction)},
                       [](const Arguments& args, const OperationCall& call) {
                         return existing(findProductionEntry(call.transaction, args.integer("id")));
                       }),
      catalogOperation(kProduction, "create", "create", OperationKind::Write, productionArguments(),
                       [](const Arguments& args, const OperationCall& call) {
                         return saveProductionEntry(call.transaction, call.services,
                                                    readProduction(args));
                       }),
      catalogOperation(kProduction, "update", "update", OperationKind::Write, update,
                       [](const Arguments& args, const OperationCall& call) {
                         return saveProductionEntry(call.transaction, call.services,
                                                    readProduction(args), args.integer("id"));
                       }),
      catalogOperation(kProduction, "submit", "submit", OperationKind::Write,
                       {idArgument(kProduction), field("revision", FieldKind::Text)},
                       [](const Arguments& args, const OperationCall& call) {
                         return postProductionEntry(call.transaction, call.services,
                                                    args.integer("id"),
                                                    args.optionalText("revision"));
                       }),
  };
  return table;
}

}  // namespace

// The builders above sit in an unnamed namespace and cannot be called from other source files.
// These thin wrappers give them the external names that standardOperations uses.
ModuleTable inventoryTransfersTable() {
  return transfersTable();
}
ModuleTable purchaseReceiptsTable() {
  return receiptsTable();
}
// Differs by one letter from the local recipesTable it calls; this one is the name visible to the
// registry.
ModuleTable recipeTable() {
  return recipesTable();
}
ModuleTable productionEntriesTable() {
  return productionTable();
}

}  // namespace kestrova::app
