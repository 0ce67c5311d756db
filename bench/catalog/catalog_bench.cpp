// The catalogue at 100,000 products, side by side with plain SQLite on the same rows:
// (a) bulk creation of 100,000 products with prices on two lists through createProducts, against
//     plain prepared INSERTs of the same product and price rows in one transaction;
// (b) product search pages (a name prefix, an Arabic infix, a barcode) through the catalogue's
//     folded search, against the same query straight through SQLite on the same file without
//     folding: median and p95 of each.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/domain/catalog/price_lists.h"
#include "app/domain/catalog/product_search.h"
#include "app/domain/catalog/products.h"
#include "app/platform/database/direct_database.h"
#include "app/platform/schema/migrations.h"
#include "bench/side_by_side.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova;
using namespace kestrova::app;
using kestrova::bench::printComparison;
using kestrova::bench::selected;
using kestrova::bench::timeSeconds;

constexpr int kProducts = 100'000;
// An odd count gives the median a true middle sample. The three terms of a search take turns, so
// they run 14, 14 and 13 times.
constexpr int kSearchRuns = 41;

// Lets the catalogue calls through without any user or role being set up.
class AllowAll final : public PermissionCheck {
 public:
  bool allows(std::string_view, std::string_view) const override { return true; }
};

// Discards audit records, so the bulk creation time contains no cost for storing them.
class NoAudit final : public MutationAudit {
 public:
  void record(TransactionContext&, const MutationAuditRecord&) override {}
};

// Some of these words have spelling variants, such as أ for ا and ة for ه, which the typed queries
// in main use.
const char* const kArabicWords[] = {"أحمد", "شاي", "قهوة", "سكر", "أرز", "زيت", "عصير", "حليب"};
const char* const kLatinWords[] = {"Tea", "Coffee", "Sugar", "Rice",
                                   "Oil", "Juice",  "Milk",  "Salt"};

// The Latin word changes with every product and the Arabic one every eight, giving 64 pairs; the
// number makes each name unique. Product 10 is "Sugar شاي 10".
std::string productName(int i) {
  return std::string(kLatinWords[i % 8]) + " " + kArabicWords[(i / 8) % 8] + " " +
         std::to_string(i);
}

// Pads the index to ten digits, so each code has twelve characters and is unique: 54321 gives
// "620000054321", one of the codes searched for below.
std::string barcodeOf(int i) {
  char code[16];
  std::snprintf(code, sizeof code, "62%010d", i);
  return code;
}

// The fraction is not padded, so it reads as a decimal fraction: product 5 costs "6.5", not 6.05,
// and product 42 costs "43.42". plainInserts computes the same amounts as integers, so the two
// must change together.
std::string priceOf(int i) {
  return std::to_string(1 + i % 500) + "." + std::to_string(i % 100);
}

// Accepts the success codes of prepare, exec and step alike. The message is the connection's
// latest, so call this straight after the operation it checks.
void check(int status, sqlite3* db) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// The baseline rows: the same products and prices with plain prepared statements.
void plainInserts(sqlite3* db, int64_t secondList) {
  // The connection must already have the schema and a price list with the id secondList.
  // Everything is committed at once, as createProducts is run in one transaction on the other
  // side.
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* product = nullptr;
  sqlite3_stmt* price = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO products (sync_id, name, barcode, "
                           "default_selling_price_minor) VALUES (?, ?, ?, ?)",
                           -1, &product, nullptr),
        db);
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO product_prices (sync_id, product_id, price_list_id, "
                           "price_minor) VALUES (?, ?, ?, ?)",
                           -1, &price, nullptr),
        db);
  for (int i = 0; i < kProducts; ++i) {
    const std::string syncId = "prd-bench-" + std::to_string(i);
    const std::string name = productName(i);
    const std::string barcode = barcodeOf(i);
    // Amounts have four decimal places, so one whole unit is 10,000. A fraction below 10 is a
    // single digit and counts tenths (1,000 each), otherwise hundredths (100 each): product 5
    // gives 60000 + 5000 = 65000, and product 42 gives 430000 + 4200 = 434200.
    const int64_t units = (1 + i % 500) * 10000 + (i % 100) * (i % 100 < 10 ? 1000 : 100);
    // SQLITE_TRANSIENT makes SQLite copy the text, as the strings last for only one turn of the
    // loop.
    sqlite3_bind_text(product, 1, syncId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(product, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(product, 3, barcode.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(product, 4, units);
    check(sqlite3_step(product), db);
    // A statement has to be reset before new values can be bound to it for the next row.
    sqlite3_reset(product);
    // Read before the price rows go in, because each of those inserts replaces the value.
    const int64_t id = sqlite3_last_insert_rowid(db);
    // Two price rows per product, 200,000 in all, on the same two lists that main gives to
    // createProducts.
    for (int64_t list : {int64_t{1}, secondList}) {
      const std::string priceSync = "ppr-bench-" + std::to_string(i) + "-" + std::to_string(list);
      sqlite3_bind_text(price, 1, priceSync.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(price, 2, id);
      sqlite3_bind_int64(price, 3, list);
      sqlite3_bind_int64(price, 4, units);
      check(sqlite3_step(price), db);
      sqlite3_reset(price);
    }
  }
  // Both statements must be finalized before the caller can close the connection.
  sqlite3_finalize(product);
  sqlite3_finalize(price);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

struct Timings {
  double median = 0;
  double p95 = 0;
};

// Takes a copy, so sorting leaves the caller's samples in order. The samples must not be empty.
// With 41 of them the median is index 20 and the p95 is index 4195 / 100 less the 3 wasted places,
// that is 38 from 41 * 95 / 100.
Timings timings(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[(samples.size() * 95) / 100]};
}

// The same page straight through SQLite: terms matched against the plain lower-cased name and
// barcode, no folding.
int plainSearch(sqlite3* db, const std::string& term) {
  // The pattern begins with a wildcard, so a term matches anywhere in the name or barcode and an
  // index on the name cannot narrow the scan. Rows are stepped through and counted, but their
  // columns are not read.
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db,
                           "SELECT id, sync_id, name, sku, barcode, allow_sale, track_inventory, "
                           "default_selling_price_minor, selling_unit_id, category_id, "
                           "archived_at FROM products WHERE archived_at IS NULL AND (lower(name) "
                           "|| ' ' || COALESCE(barcode, '')) LIKE ? ORDER BY name COLLATE "
                           "NOCASE, id LIMIT 51",
                           -1, &statement, nullptr),
        db);
  const std::string pattern = "%" + term + "%";
  sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
  int rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW)
    ++rows;
  sqlite3_finalize(statement);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  kestrova::testing::TempDir temp;
  AllowAll permissions;
  NoAudit audit;
  DomainServices services;
  services.permissions = &permissions;
  services.audit = &audit;

  DirectDatabase database(temp.path() / "ours.db");
  runMigrations(database.connection(), {});
  // This id is also used for the plain database, whose second list is made by the same steps after
  // the same migrations.
  const int64_t secondList = database.transaction([&](TransactionContext& tx) {
    return savePriceList(tx, services, std::nullopt, {Json{{"en", "Wholesale"}}, {}, {}}, {})
        .at("id")
        .get<int64_t>();
  });

  // The inputs are built before the clock starts, whereas plainInserts makes its names and
  // barcodes inside the timed part.
  std::vector<ProductInput> inputs(kProducts);
  for (int i = 0; i < kProducts; ++i) {
    inputs[i].name = productName(i);
    inputs[i].barcode = barcodeOf(i);
    inputs[i].sellingPrices = {{1, std::nullopt, priceOf(i), std::nullopt},
                               {secondList, std::nullopt, priceOf(i), std::nullopt}};
  }
  CreateProductsOptions options;
  // The created products are not used here, so the call is told not to return them.
  options.returnProducts = false;
  const double ours = timeSeconds([&] {
    database.transaction(
        [&](TransactionContext& tx) { createProducts(tx, services, inputs, options); });
  });

  double baseline = 0;
  {
    // The block closes this connection before the file is opened again through the C API, leaving
    // a migrated database with the second list and no benchmark products.
    DirectDatabase plain(temp.path() / "plain.db");
    runMigrations(plain.connection(), {});
    plain.transaction([&](TransactionContext& tx) {
      savePriceList(tx, services, std::nullopt, {Json{{"en", "Wholesale"}}, {}, {}}, {});
    });
  }
  sqlite3* plainDb = nullptr;
  sqlite3_open((temp.path() / "plain.db").c_str(), &plainDb);
  baseline = timeSeconds([&] { plainInserts(plainDb, secondList); });
  sqlite3_close(plainDb);
  // Both creations run whatever was selected, since the searches need the rows in ours.db; only
  // the printing depends on the selection.
  if (selected(argc, argv, "catalog_bulk_create"))
    printComparison("catalog_bulk_create_100000", ours, baseline);

  // A second connection to the file that database still has open, so both searches read the same
  // rows.
  sqlite3* db = nullptr;
  sqlite3_open((temp.path() / "ours.db").c_str(), &db);
  struct Search {
    const char* name;
    std::vector<std::string> ours;   // typed queries
    std::vector<std::string> plain;  // the same terms as stored
  };
  // The plain side does no folding, so it gets the Arabic words exactly as stored, while the
  // catalogue gets spellings such as "احمد" for the stored "أحمد".
  const Search searches[] = {
      {"catalog_search_name_prefix",
       {"coffee 1234", "tea 99", "milk 5"},
       {"coffee", "tea", "milk"}},
      {"catalog_search_arabic_infix", {"احمد", "قهوه", "ارز"}, {"أحمد", "قهوة", "أرز"}},
      {"catalog_search_barcode",
       {"620000054321", "620000099999", "620000000007"},
       {"620000054321", "620000099999", "620000000007"}},
  };
  for (const Search& search : searches) {
    if (!selected(argc, argv, search.name))
      continue;
    std::vector<double> oursSamples;
    std::vector<double> plainSamples;
    // The two sides alternate within each run, so a slow spell of the machine affects both, and
    // they use the same position in their term lists.
    for (int run = 0; run < kSearchRuns; ++run) {
      const size_t which = static_cast<size_t>(run) % search.ours.size();
      // The time includes opening and ending the transaction, which the plain side does not do
      // explicitly.
      oursSamples.push_back(timeSeconds([&] {
        database.transaction(
            [&](TransactionContext& tx) { searchProductChoices(tx, {search.ours[which]}); });
      }));
      plainSamples.push_back(timeSeconds([&] { plainSearch(db, search.plain[which]); }));
    }
    const Timings o = timings(oursSamples);
    const Timings p = timings(plainSamples);
    printComparison(std::string(search.name) + "_median", o.median, p.median);
    printComparison(std::string(search.name) + "_p95", o.p95, p.p95);
  }
  sqlite3_close(db);
  return 0;
}
