/*
 * Stores price lists and the product prices on them, working through SQL on the caller's
 * transaction. Records handed back come from one shared SELECT and one converter, so a list looks
 * the same whether it was looked up, created, saved or archived. Writers check audit and
 * permission first, then do their work in a savepoint: rows change, the mutation is recorded, the
 * sync id is queued, and the list is read back. Saving also moves the default flag and writes
 * prices, and both steps update the selling price kept on the product itself. That makes their
 * order matter: the flag moves before any selling price is derived from it.
 */
#include "app/domain/catalog/price_lists.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <set>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/product_prices.h"
#include "app/domain/chart/localized_names.h"
#include "app/domain/money/money.h"
#include "app/platform/access/normalized_text.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// A list without a stored currency reads as having the currency of app_settings row 1. A row from
// this query therefore does not tell whether its currency is stored or inherited.
constexpr const char* kPriceListSelect =
    "SELECT pl.id, pl.sync_id, pl.name AS names, pl.code, COALESCE(pl.currency, (SELECT currency "
    "FROM app_settings WHERE id = 1)) AS currency, pl.is_default, pl.archived_at, pl.created_at, "
    "pl.updated_at FROM price_lists pl";

// The flag is assigned after the conversion, so isDefault holds what rows::flag returns whatever
// the conversion put under that key.
Json priceListJson(const Json& row) {
  Json record = rows::camelRow(row, {"names"});
  record["isDefault"] = rows::flag(row, "is_default");
  return record;
}

// Archived lists are found too. A caller that needs an active list must test archived_at itself,
// as saving, archiving and the currency lookup do.
std::optional<Json> priceListRow(TransactionContext& tx, int64_t id) {
  return tx.getFirstAsync(std::string(kPriceListSelect) + " WHERE pl.id = ?", {id});
}

// Compares by Unicode case folding rather than byte by byte, so "É" equals "é" and "STRASSE"
// equals "straße".
bool sameIgnoringCase(const std::string& left, const std::string& right) {
  return icu::UnicodeString::fromUTF8(left).caseCompare(icu::UnicodeString::fromUTF8(right),
                                                        U_FOLD_CASE_DEFAULT) == 0;
}

// The name in lower case with each run of white space as "_".
std::string codeFromName(const std::string& name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(name).toLower().toUTF8String(lower);
  std::string code;
  bool inSpace = false;
  // Going byte by byte does not split a UTF-8 character, because the bytes of a multi-byte
  // character are 0x80 or above and cannot equal one of these six spaces. Other Unicode spaces,
  // such as the no-break space, stay in the code.
  for (char c : lower) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    // Only the first space of a run writes "_": "VIP \t Gold" becomes "vip_gold".
    if (space && !inSpace)
      code.push_back('_');
    else if (!space)
      code.push_back(c);
    inSpace = space;
  }
  return code;
}

// The query has no condition on archived_at, so a removed price still counts: removal archives the
// row and does not delete it. Clearing all prices of a list thus does not unlock its currency.
bool hasEverHadPrices(TransactionContext& tx, int64_t id) {
  return tx
      .getFirstAsync("SELECT 1 AS held FROM product_prices WHERE price_list_id = ? LIMIT 1", {id})
      .has_value();
}

// Checks the whole batch before writePrices runs. The first pass needs no query, so a malformed
// price in the last row is reported before an unknown product in the first. A product listed twice
// is accepted.
void checkPriceRows(TransactionContext& tx, const std::vector<PriceListPrice>& prices) {
  for (const PriceListPrice& price : prices) {
    bool valid = price.productId > 0;
    if (valid && price.price) {
      try {
        // decimalRatio throws on text it cannot read. The catch turns that into the same
        // CatalogError a negative price gets; zero passes.
        valid = ratioSign(decimalRatio(*price.price)) >= 0;
      } catch (const std::exception&) {
        valid = false;
      }
    }
    if (!valid)
      throw CatalogError("Prices must be positive numbers or zero; leave blank to remove a price.");
  }
  for (const PriceListPrice& price : prices) {
    // The product must be active even when the row only removes its price.
    if (!tx.getFirstAsync("SELECT id FROM products WHERE id = ? AND archived_at IS NULL",
                          {price.productId}))
      throw CatalogError("Product not found.");
  }
}

// Expects rows that checkPriceRows has accepted. They are applied in order, so when a product
// appears twice its last row decides.
void writePrices(TransactionContext& tx, const DomainServices& services, int64_t listId,
                 const std::string& currency, const std::vector<PriceListPrice>& prices) {
  std::set<int64_t> touched;
  for (const PriceListPrice& price : prices) {
    if (!price.price) {
      // Removing a price that does not exist changes no row and is not an error; the product is
      // still refreshed and queued below.
      tx.runAsync(
          "UPDATE product_prices SET archived_at = ?, updated_at = ? WHERE product_id = ? AND "
          "price_list_id = ? AND archived_at IS NULL",
          {catalogNow(services), catalogNow(services), price.productId, listId});
    } else {
      // The decimal text is scaled as a ratio, not as a floating-point number, before it becomes
      // the integer that is compared and stored.
      const int64_t units =
          quantizeRatio(multiplyRatios(decimalRatio(*price.price), Ratio{kMoneyStorageScale, 1}), 4,
                        Rounding::Reject);
      // Only a price that differs from the stored one is checked against the currency. A list
      // whose currency has since been disabled can still be saved with its old prices, while
      // changing one of them fails.
      if (storedProductPrice(tx, price.productId, listId) != units) {
        parseMoneyUnitPrice(*price.price, currency);
        assertCatalogCurrencyEnabled(tx, currency);
      }
      upsertProductPrice(tx, services, price.productId, listId, units);
    }
    touched.insert(price.productId);
  }
  // Runs after all rows are written, so a product given several times is refreshed and queued
  // once, with its final price.
  for (int64_t productId : touched) {
    refreshDefaultSellingPrice(tx, productId);
    // The row can be dereferenced because checkPriceRows found the product earlier in the same
    // savepoint.
    const auto product = tx.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {productId});
    queueCatalogUpsert(tx, services, "product", rows::text(*product, "sync_id"));
  }
}

// Copies the default list's active prices into the products, so it must run after is_default has
// moved. A product without a price on that list keeps its value: with 500 stored, a price of 450
// on the new default gives 450, and no price leaves 500.
void refreshAllDefaultPrices(TransactionContext& tx) {
  tx.runAsync(
      "UPDATE products SET default_selling_price_minor = COALESCE((SELECT pp.price_minor FROM "
      "product_prices pp JOIN price_lists pl ON pl.id = pp.price_list_id WHERE pp.product_id = "
      "products.id AND pp.archived_at IS NULL AND pl.is_default = 1 AND pl.archived_at IS NULL), "
      "default_selling_price_minor) WHERE id IN (SELECT product_id FROM product_prices pp JOIN "
      "price_lists pl ON pl.id = pp.price_list_id WHERE pl.is_default = 1 AND pp.archived_at IS "
      "NULL)");
}

}  // namespace

std::vector<Json> getPriceLists(TransactionContext& tx, bool includeArchived) {
  std::vector<Json> result;
  for (const Json& row : tx.getAllAsync(std::string(kPriceListSelect) +
                                        (includeArchived ? "" : " WHERE pl.archived_at IS NULL") +
                                        " ORDER BY pl.is_default DESC, pl.id"))
    result.push_back(priceListJson(row));
  return result;
}

std::vector<Json> getPriceListSelections(TransactionContext& tx, std::string_view locale) {
  std::vector<Json> result;
  for (const Json& list : getPriceLists(tx, false)) {
    result.push_back({{"id", list.at("id")},
                      {"label", getLocalizedName(list.at("names"), locale)},
                      {"code", list.at("code")},
                      {"currency", list.at("currency")},
                      {"isDefault", list.at("isDefault")}});
  }
  return result;
}

int64_t countActivePriceLists(TransactionContext& tx) {
  const auto row =
      tx.getFirstAsync("SELECT COUNT(*) AS n FROM price_lists WHERE archived_at IS NULL");
  return row ? rows::integer(*row, "n") : 0;
}

std::optional<int64_t> getPreferredPriceListId(TransactionContext& tx) {
  const auto row = tx.getFirstAsync(
      "SELECT id FROM price_lists WHERE archived_at IS NULL ORDER BY is_default DESC, id LIMIT 1");
  if (!row)
    return std::nullopt;
  return rows::integer(*row, "id");
}

Json getDefaultPriceList(TransactionContext& tx) {
  const auto row = tx.getFirstAsync(std::string(kPriceListSelect) +
                                    " WHERE pl.is_default = 1 AND pl.archived_at IS NULL "
                                    "ORDER BY pl.id LIMIT 1");
  if (!row)
    throw CatalogError("Default price list not found.");
  return priceListJson(*row);
}

// Returns archived lists as well, unlike activePriceListCurrency, which treats them as missing.
std::optional<Json> findPriceList(TransactionContext& tx, int64_t id) {
  const auto row = priceListRow(tx, id);
  if (!row)
    return std::nullopt;
  return priceListJson(*row);
}

std::string activePriceListCurrency(TransactionContext& tx, int64_t id) {
  const auto row = priceListRow(tx, id);
  if (!row || rows::optionalText(*row, "archived_at"))
    throw CatalogError("Price list not found.");
  return rows::text(*row, "currency");
}

// Lists are tried by ascending id, each by code and then by names, so a lower id wins even over an
// exact code further on. For "retail", list 1 named "Retail" is returned before list 2 with the
// code "retail".
std::optional<Json> findPriceListByCodeOrName(TransactionContext& tx, std::string_view name) {
  const std::string trimmed = trimmedText(name);
  const std::string code = codeFromName(trimmed);
  for (const Json& row : tx.getAllAsync(std::string(kPriceListSelect) +
                                        " WHERE pl.archived_at IS NULL ORDER BY pl.id")) {
    if (rows::text(row, "code") == code)
      return priceListJson(row);
    const Json names = parseLocalizedNamesText(rows::text(row, "names"));
    // A name in any locale can match. Values that are not strings are skipped, since reading them
    // as text would throw.
    for (auto entry = names.begin(); entry != names.end(); ++entry) {
      if (entry->is_string() && sameIgnoringCase(entry->get<std::string>(), trimmed))
        return priceListJson(row);
    }
  }
  return std::nullopt;
}

Json findOrCreatePriceList(TransactionContext& tx, const DomainServices& services,
                           std::string_view name) {
  const std::string trimmed = trimmedText(name);
  if (trimmed.empty())
    throw CatalogError("A price list name is required.");
  // The lookup comes before the audit and permission checks, so a user who may not create lists
  // can still get an existing one.
  if (auto found = findPriceListByCodeOrName(tx, trimmed))
    return *found;
  requireCatalogAudit(services, "Price list");
  requirePermission(services, "price-lists", "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    // Made before the code is chosen, because it may have to serve as the code.
    const std::string syncId = createSyncId("prl", *services.clock);
    std::string code = codeFromName(trimmed);
    // An archived list may hold the code: the sync id is then the code, as saving does.
    if (sp.getFirstAsync("SELECT id FROM price_lists WHERE code = ?", {code}))
      code = syncId;
    const std::string now = catalogNow(services);
    // The application currency is stored in the row, so a later change of that setting does not
    // move this list. The name goes in under "en" only.
    const int64_t id =
        sp.runAsync(
              "INSERT INTO price_lists (sync_id, name, code, currency, is_default, created_at, "
              "updated_at) VALUES (?, ?, ?, ?, 0, ?, ?)",
              {syncId, Json{{"en", trimmed}}.dump(), code, applicationCurrency(sp), now, now})
            .lastInsertRowId;
    recordCatalogMutation(sp, services, "price-lists", "create", syncId);
    queueCatalogUpsert(sp, services, "price_list", syncId);
    return priceListJson(*priceListRow(sp, id));
  });
}

Json savePriceList(TransactionContext& tx, const DomainServices& services,
                   std::optional<int64_t> id, const PriceListInput& input,
                   const std::vector<PriceListPrice>& prices) {
  requireCatalogAudit(services, "Price list");
  requirePermission(services, "price-lists", id ? "update" : "create");
  // Prices alter products too, so a save that carries any needs a second permission.
  if (!prices.empty())
    requirePermission(services, "products", "update");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::optional<Json> stored;
    if (id) {
      stored = priceListRow(sp, *id);
      if (!stored || rows::optionalText(*stored, "archived_at"))
        throw CatalogError("Price list not found.");
    }
    const Json names = parseLocalizedNames(input.names);
    if (names.empty())
      throw CatalogError("A price list name is required.");
    checkPriceRows(sp, prices);
    // For a new list the application currency stands in as the stored one, so asking for a
    // different currency goes through the same enabled check as a change.
    const std::string storedCurrency =
        stored ? rows::text(*stored, "currency") : applicationCurrency(sp);
    // A missing or blank currency means no change, not an error.
    const std::string currency = input.currency && !trimmedText(*input.currency).empty()
                                     ? supportedCurrency(*input.currency)
                                     : storedCurrency;
    // An unchanged currency skips both checks, so a list with prices can still be renamed. Moving
    // a list from EUR to USD fails if it has ever held a price, even one archived since.
    if (currency != storedCurrency) {
      if (id && hasEverHadPrices(sp, *id))
        throw CatalogError("Price list currency is locked by prices");
      assertCatalogCurrencyEnabled(sp, currency);
    }
    const bool wasDefault = stored && rows::flag(*stored, "is_default");
    // When the input does not mention the flag, an existing list keeps its state and a new one is
    // not the default.
    const bool isDefault = input.isDefault.value_or(wasDefault);
    // The default can only be moved by saving another list as default; clearing it here would
    // leave none.
    if (wasDefault && !isDefault)
      throw CatalogError("Choose another default selling price list before removing this default.");
    const std::string now = catalogNow(services);
    std::string syncId;
    int64_t listId = 0;
    if (stored) {
      listId = *id;
      syncId = rows::text(*stored, "sync_id");
      // The currency is written only when it changes: a list without a stored currency keeps
      // following the application currency.
      if (currency != storedCurrency)
        sp.runAsync("UPDATE price_lists SET currency = ? WHERE id = ?", {currency, listId});
      // The code is not updated, so a renamed list is still found by its old code.
      sp.runAsync("UPDATE price_lists SET name = ?, updated_at = ? WHERE id = ?",
                  {names.dump(), now, listId});
    } else {
      // A list created here uses its sync id as its code, not a code made from its name.
      syncId = createSyncId("prl", *services.clock);
      listId = sp.runAsync(
                     "INSERT INTO price_lists (sync_id, name, code, currency, is_default, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, ?)",
                     {syncId, names.dump(), syncId, currency, now, now})
                   .lastInsertRowId;
    }
    if (isDefault && !wasDefault) {
      // The former default is cleared before the new flag is set, so two lists are not flagged at
      // once. Each list that loses the flag is queued too, because its record has changed.
      for (const Json& old : sp.getAllAsync(
               "SELECT id, sync_id FROM price_lists WHERE is_default = 1 AND id != ?", {listId})) {
        sp.runAsync("UPDATE price_lists SET is_default = 0, updated_at = ? WHERE id = ?",
                    {now, rows::integer(old, "id")});
        queueCatalogUpsert(sp, services, "price_list", rows::text(old, "sync_id"));
      }
      sp.runAsync("UPDATE price_lists SET is_default = 1, updated_at = ? WHERE id = ?",
                  {now, listId});
      // Must follow the flag updates, because its query picks prices by is_default.
      refreshAllDefaultPrices(sp);
    }
    // Comes last of the data changes: it needs the id of a newly inserted list and the currency
    // settled above, and it refreshes the products it touches after the default has moved.
    writePrices(sp, services, listId, currency, prices);
    recordCatalogMutation(sp, services, "price-lists", id ? "update" : "create", syncId);
    queueCatalogUpsert(sp, services, "price_list", syncId);
    return priceListJson(*priceListRow(sp, listId));
  });
}

Json archivePriceList(TransactionContext& tx, const DomainServices& services, int64_t id) {
  requireCatalogAudit(services, "Price list");
  requirePermission(services, "price-lists", "delete");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto row = priceListRow(sp, id);
    // Archiving a list twice fails the same way as an unknown id.
    if (!row || rows::optionalText(*row, "archived_at"))
      throw CatalogError("Price list not found.");
    if (rows::flag(*row, "is_default"))
      throw CatalogError("Choose another default selling price list before archiving this one.");
    const std::string now = catalogNow(services);
    // The list's product_prices rows are left as they are, so they still count towards the
    // currency lock.
    sp.runAsync("UPDATE price_lists SET archived_at = ?, updated_at = ? WHERE id = ?",
                {now, now, id});
    recordCatalogMutation(sp, services, "price-lists", "delete", rows::text(*row, "sync_id"));
    queueCatalogUpsert(sp, services, "price_list", rows::text(*row, "sync_id"));
    // Read again after the update so that the returned record carries archivedAt.
    return priceListJson(*priceListRow(sp, id));
  });
}

std::vector<Json> getPriceListProducts(TransactionContext& tx, int64_t id) {
  std::vector<Json> result;
  for (const Json& row : tx.getAllAsync(
           "SELECT p.id AS product_id, p.name AS product_name, pp.price_minor FROM product_prices "
           "pp JOIN products p ON p.id = pp.product_id WHERE pp.price_list_id = ? AND "
           "pp.archived_at IS NULL AND p.archived_at IS NULL ORDER BY p.name COLLATE NOCASE, p.id",
           {id})) {
    Json record = rows::camelRow(row);
    // The currency is looked up for each row and not before the loop. An archived list that still
    // has priced products therefore fails with "Price list not found.", while an unknown id has no
    // rows and gives an empty result.
    record["price"] = moneyToDecimalString(
        moneyFromUnits(rows::integer(row, "price_minor"), activePriceListCurrency(tx, id)));
    result.push_back(std::move(record));
  }
  return result;
}

}  // namespace kestrova::app
