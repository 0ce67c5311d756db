/*
 * Fills in barcodes for products whose barcode is blank, either from codes the caller supplies or
 * from generated ones. Both entry points check audit and permission, open a savepoint, load the
 * selection, ask which codes are already held and then write through one guarded update. An error
 * thrown on the way ends the whole call, so a batch is not left half assigned. Codes are compared
 * in ASCII lower case throughout but stored as given.
 */
#include "app/domain/catalog/product_barcodes.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/products.h"
#include "base/ascii.h"
#include "base/random.h"
#include "base/sha256.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// One identity code plus nine random ones.
constexpr int kCandidatesPerProduct = 10;
// Bounds the number of codes in one query: 450 codes are looked up as 200, 200 and 50.
constexpr size_t kCollisionSlice = 200;

// Looks up the message for a code and throws both together. A code missing from the table becomes
// its own message.
[[noreturn]] void fail(const char* code) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"barcodes.invalidSelection", "Select one or more active products without duplicates."},
      {"barcodes.catalogChanged",
       "The catalog changed while selecting products. Please try again."},
      {"barcodes.invalidBarcode",
       "A selected barcode contains characters that Code 128 cannot print. Use a printable Latin "
       "or numeric identifier."},
      {"barcodes.ambiguousBarcode",
       "A barcode matches more than one active product. Correct the duplicate product barcodes "
       "before printing."},
      {"barcodes.collision", "A unique barcode could not be assigned. Please try again."},
      {"barcodes.productMissing",
       "A selected product was archived or is no longer available. Select the products again."},
  };
  for (const auto& [key, text] : kTexts) {
    // The string_view makes this a comparison of text; two const char pointers would compare by
    // address.
    if (std::string_view(key) == code)
      throw CatalogError(text, key);
  }
  throw CatalogError(code, code);
}

struct Selected {
  int64_t id = 0;
  std::string syncId;
  std::string barcode;  // trimmed; empty when blank
};

// Rejects an empty list, ids below 1 and duplicates before any query runs. The result has one
// entry per id in the order given, which assignMissingProductBarcodes relies on to pair products
// with assignments by index.
std::vector<Selected> selectedProducts(TransactionContext& tx, const std::vector<int64_t>& ids) {
  std::set<int64_t> seen;
  for (int64_t id : ids) {
    if (id <= 0 || !seen.insert(id).second)
      fail("barcodes.invalidSelection");
  }
  if (ids.empty())
    fail("barcodes.invalidSelection");
  std::vector<Selected> result;
  for (int64_t id : ids) {
    const auto row = tx.getFirstAsync(
        "SELECT id, sync_id, COALESCE(trim(barcode), '') AS barcode FROM products WHERE id = ? "
        "AND archived_at IS NULL",
        {id});
    if (!row)
      fail("barcodes.productMissing");
    result.push_back({id, rows::text(*row, "sync_id"), rows::text(*row, "barcode")});
  }
  return result;
}

// The codes of the list already held by some product (compared ignoring case).
std::set<std::string> usedCodes(TransactionContext& tx, const std::vector<std::string>& codes) {
  // Archived products count as holders too, since the query does not test archived_at. The
  // returned codes are in lower case, so a caller must lower its own code before looking it up
  // here.
  std::set<std::string> used;
  for (size_t from = 0; from < codes.size(); from += kCollisionSlice) {
    // The slice is bound as one JSON array, so the SQL text stays the same for any number of
    // codes.
    Json slice = Json::array();
    for (size_t i = from; i < std::min(codes.size(), from + kCollisionSlice); ++i)
      slice.push_back(asciiLower(codes[i]));
    for (const Json& row :
         tx.getAllAsync("SELECT DISTINCT lower(trim(barcode)) AS code FROM products WHERE "
                        "lower(trim(barcode)) IN (SELECT value FROM json_each(?))",
                        {slice.dump()}))
      used.insert(rows::text(row, "code"));
  }
  return used;
}

// The update repeats the blank test made when the product was loaded, so a barcode set in between
// is not overwritten. In that case no row changes and the function returns false before anything
// is recorded or queued.
bool writeBarcode(TransactionContext& tx, const DomainServices& services, const Selected& product,
                  const std::string& barcode) {
  const int64_t changes =
      tx.runAsync(
            "UPDATE products SET barcode = ?, updated_at = ? WHERE id = ? AND archived_at IS NULL "
            "AND COALESCE(trim(barcode), '') = ''",
            {barcode, catalogNow(services), product.id})
          .changes;
  if (changes == 0)
    return false;
  // Needs the new barcode to be in the row already, so it follows the update.
  refreshProductSearchText(tx, product.id);
  recordCatalogMutation(tx, services, "products", "update", product.syncId,
                        Json{{"barcode", barcode}});
  queueCatalogUpsert(tx, services, "product", product.syncId);
  return true;
}

// Turns six bytes into twelve digits, two per byte: 7 gives "07" and 255 gives "55". A supplied
// source that returns fewer than six bytes makes at() throw.
std::string randomCandidate(const BarcodeRandom& random) {
  const std::string bytes = random ? random() : randomBytes(6);
  std::string code;
  for (size_t i = 0; i < 6; ++i) {
    char pair[3];
    // The cast to unsigned char matters where char is signed: a byte of 0x80 or above would
    // otherwise be negative and not yield two digits.
    std::snprintf(pair, sizeof pair, "%02u",
                  static_cast<unsigned>(static_cast<unsigned char>(bytes.at(i)) % 100));
    code += pair;
  }
  return code;
}

}  // namespace

// Depends on the sync id alone, so repeated calls give the same code. Changing the prefix would
// change the code of every product.
std::string productIdentityBarcode(const std::string& productSyncId) {
  const std::string digest = sha256Hex("doviklite:product-barcode:" + productSyncId);
  // Sixteen hex digits are exactly 64 bits, so the conversion cannot overflow.
  const uint64_t value = std::stoull(digest.substr(0, 16), nullptr, 16);
  // Room for twelve digits and the terminator; the modulo keeps the number within twelve digits. A
  // value of 1000000000042 gives "000000000042".
  char code[13];
  std::snprintf(code, sizeof code, "%012llu",
                static_cast<unsigned long long>(value % 1000000000000ULL));
  return code;
}

int64_t assignMissingProductBarcodes(TransactionContext& tx, const DomainServices& services,
                                     const std::vector<BarcodeAssignment>& assignments) {
  requireCatalogAudit(services, "Product");
  requirePermission(services, "products", "update");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::vector<int64_t> ids;
    for (const BarcodeAssignment& assignment : assignments)
      ids.push_back(assignment.productId);
    const std::vector<Selected> products = selectedProducts(sp, ids);
    std::vector<std::pair<Selected, std::string>> changing;
    std::set<std::string> distinct;
    for (size_t i = 0; i < products.size(); ++i) {
      const std::string barcode = assignments[i].barcode;
      // A code equal to the stored one is skipped and not counted, so sending the same assignments
      // again succeeds and returns 0. An empty code for a product that is still blank is skipped
      // as well.
      if (barcode == products[i].barcode)
        continue;
      // A different barcode is already stored, so the caller worked from outdated data; the stored
      // one is kept.
      if (!products[i].barcode.empty())
        fail("barcodes.catalogChanged");
      for (char c : barcode) {
        // Accepts space to tilde. Bytes of non-ASCII characters fail whether char is signed (they
        // are below space) or unsigned (they are above tilde).
        if (c < ' ' || c > '~')
          fail("barcodes.invalidBarcode");
      }
      if (barcode.empty())
        fail("barcodes.invalidBarcode");
      // Catches clashes inside the batch, which the database lookup cannot see: "ab-1" and "AB-1"
      // count as the same code.
      if (!distinct.insert(asciiLower(barcode)).second)
        fail("barcodes.ambiguousBarcode");
      changing.emplace_back(products[i], barcode);
    }
    std::vector<std::string> codes;
    for (const auto& [product, barcode] : changing)
      codes.push_back(barcode);
    // One taken code fails the whole batch, before the first write.
    if (!usedCodes(sp, codes).empty())
      fail("barcodes.collision");
    int64_t written = 0;
    for (const auto& [product, barcode] : changing)
      written += writeBarcode(sp, services, product, barcode) ? 1 : 0;
    return written;
  });
}

int64_t generateMissingProductBarcodes(TransactionContext& tx, const DomainServices& services,
                                       const std::vector<int64_t>& productIds,
                                       const BarcodeRandom& random) {
  requireCatalogAudit(services, "Product");
  requirePermission(services, "products", "update");
  return tx.withSavepoint([&](TransactionContext& sp) {
    int64_t written = 0;
    // Products that already have a barcode are passed over, so a mixed selection is fine.
    for (const Selected& product : selectedProducts(sp, productIds)) {
      if (!product.barcode.empty())
        continue;
      // The identity code stands first and the search below takes the first free candidate, so
      // random codes are used only when it is taken.
      std::vector<std::string> candidates{productIdentityBarcode(product.syncId)};
      while (candidates.size() < kCandidatesPerProduct)
        candidates.push_back(randomCandidate(random));
      // Asked anew for each product, after the earlier ones were written in this savepoint, so
      // codes given out in the same call count as used.
      const std::set<std::string> used = usedCodes(sp, candidates);
      const auto free = std::find_if(
          candidates.begin(), candidates.end(),
          [&](const std::string& candidate) { return used.count(asciiLower(candidate)) == 0; });
      // Only when all ten candidates are held; the products written before this one are then
      // undone with the savepoint.
      if (free == candidates.end())
        fail("barcodes.collision");
      written += writeBarcode(sp, services, product, *free) ? 1 : 0;
    }
    return written;
  });
}

}  // namespace kestrova::app
