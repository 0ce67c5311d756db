#include "app/domain/catalog/product_search.h"

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/products.h"
#include "app/domain/catalog/search_folding.h"
#include "app/domain/store/like_pattern.h"
#include "app/platform/access/normalized_text.h"
#include "base/ascii.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr const char* kProductSearchSelect =
    "SELECT id, sync_id, name, sku, barcode, allow_sale, track_inventory, "
    "default_selling_price_minor, selling_unit_id, category_id, archived_at FROM products p";

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "né" has three bytes but
// counts as 2, so it stays below the three characters a trigram lookup needs.
std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The term as one full-text phrase: quoted, with its own quotes doubled, so that no character of
// it acts as query syntax.
std::string ftsPhrase(const std::string& term) {
  // The term 5"x becomes "5""x", which full-text syntax reads as one literal phrase.
  std::string phrase = "\"";
  for (const char c : term) {
    phrase += c;
    if (c == '"')
      phrase += '"';
  }
  return phrase + "\"";
}

Json selectionJson(const Json& row) {
  Json record = rows::camelRow(row);
  record["allowSale"] = rows::flag(row, "allow_sale");
  record["trackInventory"] = rows::flag(row, "track_inventory");
  return record;
}

}  // namespace

ProductSelectionPage searchProductChoices(TransactionContext& tx, const ProductSearch& search) {
  refreshMissingProductSearchText(tx);
  std::string sql = std::string(kProductSearchSelect) + " WHERE 1 = 1";
  SqlParams params;
  if (!search.includeArchived)
    sql += " AND p.archived_at IS NULL";
  if (search.forSale)
    sql += " AND p.allow_sale = 1";
  if (search.trackInventory) {
    sql += search.includeInventoryHistory
               ? " AND (p.track_inventory = 1 OR EXISTS (SELECT 1 FROM inventory_events e WHERE "
                 "e.product_id = p.id))"
               : " AND p.track_inventory = 1";
  }
  if (search.withSellingUnit || search.saleRegisterId)
    sql +=
        " AND EXISTS (SELECT 1 FROM units u WHERE u.id = p.selling_unit_id AND u.archived_at IS "
        "NULL)";
  if (search.saleRegisterId) {
    sql +=
        " AND NOT EXISTS (SELECT 1 FROM pos_register_disallowed_categories d WHERE d.register_id "
        "= ? AND d.category_id = p.category_id)";
    params.push_back(*search.saleRegisterId);
  }
  if (search.categoryId) {
    sql +=
        " AND p.category_id = ? AND EXISTS (SELECT 1 FROM categories c WHERE c.id = p.category_id "
        "AND c.archived_at IS NULL)";
    params.push_back(*search.categoryId);
  }
  if (search.withoutCategory)
    sql +=
        " AND NOT EXISTS (SELECT 1 FROM categories c WHERE c.id = p.category_id AND "
        "c.archived_at IS NULL)";
  for (const std::string& term : searchTerms(search.search)) {
    // Fragments of three characters or more narrow the rows through the trigram index first;
    // the pattern stays the rule of what matches.
    if (codePointCount(term) >= 3) {
      sql +=
          " AND p.id IN (SELECT rowid FROM product_search_index WHERE product_search_index "
          "MATCH ?)";
      params.push_back(ftsPhrase(term));
    }
    sql += " AND p.search_text LIKE ? ESCAPE '\\'";
    params.push_back(likeContainsPattern(term));
  }
  sql += " ORDER BY p.name COLLATE NOCASE, p.id LIMIT ? OFFSET ?";
  params.push_back(kProductSearchPageSize + 1);
  params.push_back(std::max<int64_t>(search.page, 0) * kProductSearchPageSize);
  ProductSelectionPage page;
  for (const Json& row : tx.getAllAsync(sql, params))
    page.rows.push_back(selectionJson(row));
  if (static_cast<int64_t>(page.rows.size()) > kProductSearchPageSize) {
    page.rows.pop_back();
    page.hasMore = true;
  }
  return page;
}

// The ids travel as one JSON parameter, so their number does not change the statement. Rows come
// in name order, not in the order of ids; an unknown id gives no row, a repeated id gives one, and
// archived products are included.
std::vector<Json> getProductSelections(TransactionContext& tx, const std::vector<int64_t>& ids) {
  std::vector<Json> result;
  for (const Json& row :
       tx.getAllAsync(std::string(kProductSearchSelect) +
                          " WHERE p.id IN (SELECT value FROM json_each(?)) ORDER BY p.name "
                          "COLLATE NOCASE, p.id",
                      {Json(ids).dump()}))
    result.push_back(selectionJson(row));
  return result;
}

std::optional<Json> findProductSelectionByBarcode(TransactionContext& tx,
                                                  std::string_view barcode) {
  const std::string code = asciiLower(trimmedText(barcode));
  // Without this exit a blank scan would match a product whose stored barcode is blank.
  if (code.empty())
    return std::nullopt;
  const auto row = tx.getFirstAsync(std::string(kProductSearchSelect) +
                                        " WHERE lower(trim(p.barcode)) = ? AND p.archived_at IS "
                                        "NULL ORDER BY p.id LIMIT 1",
                                    {code});
  if (!row)
    return std::nullopt;
  return selectionJson(*row);
}

}  // namespace kestrova::app
