/*
 * Sets up a workspace with a party, a product and perpetual books, feeds it documents and
 * production entries, and reads back the resulting costs, stock layers and journals. Database
 * helpers open their own transaction and hand results out through captured locals, so each sees
 * what earlier calls stored. The exception is the row reader that takes an executor, which lets a
 * caller look at changes inside a transaction still open. After each test the stored valuation of
 * every product is compared with a fresh replay, so a scenario is checked even where it asserts
 * nothing about layers.
 */
#include "tests/app/domain/inventory/inventory_test_support.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/domain/inventory/recipes.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app::testing {
namespace {

std::string cell(const Json& value) {
  if (value.is_null())
    return "-";
  if (value.is_number_float()) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value.get<double>());
    return text;
  }
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Joins the named columns in the order given, which must therefore be the same for rows that are
// compared. A column missing from the row throws instead of being skipped.
std::string rowText(const Json& row, const std::vector<std::string>& columns) {
  std::string text;
  for (const std::string& column : columns)
    text += (text.empty() ? "" : " ") + cell(row.at(column));
  return text;
}

}  // namespace

// The order matters little to the database but the result does: every test starts with productId_,
// partyId_ and mainLocation_ filled in and perpetual books. The party is both customer and vendor,
// so bills, invoices and credit notes can share it.
InventoryTest::InventoryTest() {
  transaction([&](TransactionContext& tx) {
    partyId_ = tx.runAsync(
                     "INSERT INTO parties (sync_id, name, is_customer, is_vendor) "
                     "VALUES ('party-ada', 'Ada', 1, 1)")
                   .lastInsertRowId;
    // The row is dereferenced unchecked, so the workspace must already hold a main location when
    // the fixture is built.
    mainLocation_ = integerMember(
        *tx.getFirstAsync("SELECT id FROM locations WHERE is_main = 1 LIMIT 1"), "id");
  });
  productId_ = newProduct("Tea");
  usePerpetualMethod();
  // These point at the fixture's own members. A test may set one to null for a while to submit a
  // document without that module, as long as it puts the pointer back.
  collaborators_.stock = &stock_;
  collaborators_.settlement = &settlement_;
}

void InventoryTest::TearDown() {
  // Runs before the base class tears down, because the comparison still needs the database.
  expectStoredEqualsReplay();
  LedgerTest::TearDown();
}

// Adds revision 2 on top of the default one, effective from 2000-01-01. Documents dated earlier
// would still fall under the default method, so scenarios should use later dates.
void InventoryTest::usePerpetualMethod() {
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO inventory_policy_revisions (sync_id, revision, method, effective_from, "
        "reason, approved_at) VALUES ('policy-perpetual', 2, 'perpetual', '2000-01-01', "
        "'test', '2000-01-01T00:00:00.000Z')");
  });
}

// The name also serves as SKU and as part of the sync id, so give each product in a test its own
// name.
int64_t InventoryTest::newProduct(const std::string& name) {
  int64_t id = 0;
  transaction([&](TransactionContext& tx) {
    id = tx.runAsync("INSERT INTO products (sync_id, name, sku) VALUES (?, ?, ?)",
                     {"prd-" + name, name, name})
             .lastInsertRowId;
  });
  return id;
}

int64_t InventoryTest::newLocation(const std::string& name) {
  int64_t id = 0;
  transaction([&](TransactionContext& tx) {
    id = tx.runAsync("INSERT INTO locations (sync_id, name, code) VALUES (?, ?, ?)",
                     {"loc-" + name, name, name})
             .lastInsertRowId;
  });
  return id;
}

// The settings are a single row with id 1. The upsert creates it on the first call and changes
// only the shortage flag afterwards, so a test can switch back and forth.
void InventoryTest::setShortSales(bool allowed) {
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO app_settings (id, allow_sale_shortage) VALUES (1, ?) "
        "ON CONFLICT (id) DO UPDATE SET allow_sale_shortage = excluded.allow_sale_shortage",
        {allowed ? 1 : 0});
  });
}

// The collaborators are read at the time of the call, so a change to them affects later documents
// only. A refused document throws out of here and returns nothing.
Json InventoryTest::submit(DocumentKind kind, const Json& input) {
  Json created;
  transaction([&](TransactionContext& tx) {
    created = createSubmittedDocument(tx, kind, input, fixture_.services, collaborators_);
  });
  return created;
}

// Neither production call takes a date, so the day is set through the clock, which stays there for
// whatever the test does next. For 2024-05-01 the fields become year 124, month 4 and day 1,
// because std::tm counts years from 1900 and months from zero.
Json InventoryTest::produce(int64_t recipeId, double quantity, const std::string& date) {
  std::tm day{};
  day.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  day.tm_mon = std::stoi(date.substr(5, 2)) - 1;
  day.tm_mday = std::stoi(date.substr(8, 2));
  day.tm_hour = 12;
  // timegm reads the fields as UTC, whatever the machine's time zone, and gives seconds, while the
  // clock takes milliseconds. Noon keeps the time well away from either midnight.
  fixture_.clock.set(static_cast<int64_t>(timegm(&day)) * 1000);
  Json entry;
  transaction([&](TransactionContext& tx) {
    // Posting names the revision of the draft just saved, so both steps work on the same state of
    // the entry.
    const Json draft = saveProductionEntry(tx, fixture_.services, {recipeId, {}, quantity});
    entry = postProductionEntry(tx, fixture_.services, draft.at("id").get<int64_t>(),
                                textMember(draft, "revision"));
  });
  return entry;
}

// Brings in stock at a chosen cost. A product of zero stands for the fixture's product, and a
// location of zero leaves locationId out of the input altogether.
Json InventoryTest::bill(double quantity, const std::string& unitPrice, const std::string& date,
                         int64_t product, int64_t location) {
  Json input = {{"partyId", partyId_},
                {"currency", "USD"},
                {"issuedAt", date},
                {"items", Json::array({{{"name", "Goods"},
                                        {"productId", product ? product : productId_},
                                        {"quantity", quantity},
                                        {"unitPrice", unitPrice}}})}};
  if (location)
    input["locationId"] = location;
  return submit(DocumentKind::Bill, input);
}

// Sells at a fixed 9.00, because the cost of the sale comes from the layers it consumes and not
// from its price: four units bought at 2.00 cost 80000 whatever they sell for.
Json InventoryTest::invoice(double quantity, const std::string& date, int64_t product,
                            int64_t location) {
  Json input = {{"partyId", partyId_},
                {"currency", "USD"},
                {"issuedAt", date},
                {"items", Json::array({{{"name", "Goods"},
                                        {"productId", product ? product : productId_},
                                        {"quantity", quantity},
                                        {"unitPrice", "9.00"}}})}};
  if (location)
    input["locationId"] = location;
  return submit(DocumentKind::Invoice, input);
}

Json InventoryTest::creditNote(const Json& sourceInvoice, double quantity,
                               const std::string& date) {
  // Only the first line of the invoice is returned. The invoice must be the document that submit
  // gave back, since its stored ids link the credit note to the exact line sold; the stored form
  // uses product_id where the input uses productId.
  const Json& item = sourceInvoice.at("items").at(0);
  return submit(DocumentKind::CreditNote,
                {{"partyId", partyId_},
                 {"currency", "USD"},
                 {"issuedAt", date},
                 {"sourceInvoiceId", sourceInvoice.at("id")},
                 {"items", Json::array({{{"name", "Goods"},
                                         {"productId", item.at("product_id")},
                                         {"sourceInvoiceItemId", item.at("id")},
                                         {"quantity", quantity},
                                         {"unitPrice", "9.00"}}})}});
}

// Adds up what the source took from receipt layers. A quantity still waiting for stock has no
// allocation and adds nothing, so zero can mean either a free issue or one not yet covered.
int64_t InventoryTest::issuedCost(const std::string& sourceKind, int64_t sourceId) {
  int64_t cost = 0;
  transaction([&](TransactionContext& tx) {
    cost = integerMember(
        *tx.getFirstAsync("SELECT coalesce(sum(base_total_cost_minor), 0) AS cost FROM "
                          "inventory_issue_allocations WHERE source_kind = ? AND source_id = ?",
                          {sourceKind, sourceId}),
        "cost");
  });
  return cost;
}

double InventoryTest::remainingQuantity(int64_t product) {
  double quantity = 0;
  transaction([&](TransactionContext& tx) {
    // With no layers the sum is an integer zero, which get<double> converts like any other number.
    quantity = tx.getFirstAsync(
                     "SELECT coalesce(sum(remaining_qty), 0) AS q FROM inventory_receipt_layers "
                     "WHERE product_id = ?",
                     {product ? product : productId_})
                   ->at("q")
                   .get<double>();
  });
  return quantity;
}

// Counts the base cost column alone, across all locations. Remaining landed cost and allowance sit
// in columns of their own and are compared through derivedRows.
int64_t InventoryTest::remainingCost(int64_t product) {
  int64_t cost = 0;
  transaction([&](TransactionContext& tx) {
    cost = integerMember(*tx.getFirstAsync("SELECT coalesce(sum(remaining_base_cost_minor), 0) "
                                           "AS c FROM inventory_receipt_layers WHERE product_id "
                                           "= ?",
                                           {product ? product : productId_}),
                         "c");
  });
  return cost;
}

// The quantity issued without a layer to cover it, over all sources and locations; zero once later
// receipts have covered everything.
double InventoryTest::unresolvedQuantity(int64_t product) {
  double quantity = 0;
  transaction([&](TransactionContext& tx) {
    quantity =
        tx.getFirstAsync(
              "SELECT coalesce(sum(quantity), 0) AS q FROM inventory_unresolved_issues WHERE "
              "product_id = ?",
              {product ? product : productId_})
            ->at("q")
            .get<double>();
  });
  return quantity;
}

std::vector<std::string> InventoryTest::derivedRows(int64_t product) {
  std::vector<std::string> rows;
  transaction([&](TransactionContext& tx) { rows = derivedRows(tx, product); });
  return rows;
}

// Row ids are left out, so layers written anew by a replay can equal the stored ones. The leading
// word keeps layers, allocations and unresolved issues apart in the one sorted list.
std::vector<std::string> InventoryTest::derivedRows(SqlExecutor& tx, int64_t product) {
  std::vector<std::string> rows;
  {
    for (const Json& row : tx.getAllAsync(
             "SELECT * FROM inventory_receipt_layers WHERE product_id = ? ORDER BY id", {product}))
      rows.push_back("layer " +
                     rowText(row, {"location_id", "source_kind", "source_id", "received_qty",
                                   "remaining_qty", "base_total_cost_minor",
                                   "remaining_base_cost_minor", "remaining_landed_cost_minor",
                                   "remaining_allowance_minor", "effective_at"}));
    // An allocation names its layer by source and received quantity instead of layer_id, which may
    // differ after a replay although the same receipt was used.
    for (const Json& row : tx.getAllAsync(
             "SELECT allocation.*, layer.source_kind AS layer_kind, layer.source_id AS "
             "layer_source, "
             "layer.received_qty AS layer_received FROM inventory_issue_allocations AS allocation "
             "JOIN inventory_receipt_layers AS layer ON layer.id = allocation.layer_id "
             "WHERE allocation.product_id = ?",
             {product}))
      rows.push_back("allocation " +
                     rowText(row, {"location_id", "source_kind", "source_id", "quantity",
                                   "base_total_cost_minor", "allowance_release_minor", "layer_kind",
                                   "layer_source", "layer_received", "effective_at"}));
    for (const Json& row : tx.getAllAsync(
             "SELECT * FROM inventory_unresolved_issues WHERE product_id = ?", {product}))
      rows.push_back("unresolved " + rowText(row, {"location_id", "source_kind", "source_id",
                                                   "quantity", "effective_at"}));
  }
  // Allocations and unresolved issues are compared as sets: their row order is not a fact.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> InventoryTest::inventoryJournal(const std::string& sourceKind,
                                                         int64_t sourceId) {
  std::vector<std::string> lines;
  transaction([&](TransactionContext& tx) {
    // The journal entry is found by a sync id built from the source row, such as
    // je-inventory_gl-7-inventory for row 7. The inner joins drop a source without an entry, so an
    // empty result means that nothing is posted for the document.
    for (const Json& row : tx.getAllAsync(
             "SELECT source.component AS component, line.direction AS direction, "
             "account.code AS code, line.base_amount_minor AS amount "
             "FROM inventory_gl_sources AS source JOIN journal_entries AS entry ON entry.sync_id "
             "= 'je-inventory_gl-' || source.id || '-inventory' JOIN journal_lines AS line ON "
             "line.journal_entry_id = entry.id JOIN accounts AS account ON account.id = "
             "line.account_id WHERE source.source_kind = ? AND source.source_id = ? "
             "ORDER BY source.product_id, source.component, line.line_index",
             {sourceKind, sourceId}))
      lines.push_back(textMember(row, "component") + " " + textMember(row, "direction") + " " +
                      textMember(row, "code") + " " + std::to_string(integerMember(row, "amount")));
  });
  return lines;
}

// Checks that the valuation kept up to date step by step equals one rebuilt from scratch. Products
// are checked one at a time, and a mismatch does not stop the rest.
void InventoryTest::expectStoredEqualsReplay() {
  std::vector<int64_t> products;
  transaction([&](TransactionContext& tx) {
    for (const Json& row : tx.getAllAsync("SELECT id FROM products ORDER BY id"))
      products.push_back(integerMember(row, "id"));
  });
  for (int64_t product : products) {
    const std::vector<std::string> stored = derivedRows(product);
    std::vector<std::string> replayed;
    // The reference replay runs in a transaction that is rolled back afterwards.
    try {
      transaction([&](TransactionContext& tx) {
        // The rebuild comes first and the rows are read through the same executor, since its
        // changes exist only inside this transaction. The list itself is declared outside and
        // survives the rollback.
        rebuildProductValuation(tx, {product});
        replayed = derivedRows(tx, product);
        throw std::runtime_error("rollback");
      });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(stored, replayed) << "product " << product;
  }
}

}  // namespace kestrova::app::testing
