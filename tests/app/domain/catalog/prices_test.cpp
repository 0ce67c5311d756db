/*
 * Checks how selling prices are stored, guarded and read. A price list has one currency, a
 * product's price on it is kept as a whole number in the database, and the readers pick a price
 * for a document or convert it for the point of sale. Helpers create the lists and products, after
 * which the tests look at service results, raw rows or failure texts. Several tests rely on the
 * default list that the database holds before they add their own.
 */
#include <gtest/gtest.h>

#include "app/domain/catalog/pos_prices.h"
#include "app/domain/catalog/price_lists.h"
#include "app/domain/catalog/product_prices.h"
#include "app/domain/catalog/products.h"
#include "app/domain/catalog/selling_prices.h"
#include "tests/app/domain/catalog/catalog_test_support.h"

namespace kestrova::app {
namespace {

using testing::CatalogFixture;

class PricesTest : public ::testing::Test {
 protected:
  // Without an id savePriceList creates a list, and the returned JSON carries its new id. The
  // empty third field makes no request about the default flag.
  int64_t list(const std::string& name, const std::string& currency) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return savePriceList(tx, fixture_.services, std::nullopt,
                           {Json{{"en", name}}, currency, std::nullopt}, {})
          .at("id")
          .get<int64_t>();
    });
  }
  int64_t product(const ProductInput& input) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return createProduct(tx, fixture_.services, input).at("id").get<int64_t>();
    });
  }
  // Reads the table itself with no filter on archived_at, so a removed price can still be seen. A
  // pair without a row gives a null Json.
  Json priceRow(int64_t productId, int64_t listId) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return tx
          .getFirstAsync(
              "SELECT id, price_minor, archived_at FROM product_prices WHERE product_id = ? AND "
              "price_list_id = ?",
              {productId, listId})
          .value_or(Json());
    });
  }

  CatalogFixture fixture_;
};

TEST_F(PricesTest, ARemovedPriceIsArchivedAndSettingItAgainRevivesTheSameRow) {
  const int64_t euro = list("Euro", "EUR");
  ProductInput tea;
  tea.name = "Tea";
  tea.sellingPrices = {{euro, std::nullopt, "5", std::nullopt}};
  const int64_t teaId = product(tea);
  const Json first = priceRow(teaId, euro);
  // Amounts are kept as whole numbers with four decimals, so 5 is stored as 50000 and the later
  // 6.5 as 65000.
  EXPECT_EQ(first["price_minor"], 50000);

  // Saves the list with a single price entry for tea, where an empty price asks for removal. The
  // currency is left out, so these saves do not run into the currency lock tested at the end.
  const auto save = [&](std::optional<std::string> price) {
    fixture_.transaction([&](TransactionContext& tx) {
      savePriceList(tx, fixture_.services, euro, {Json{{"en", "Euro"}}, {}, {}}, {{teaId, price}});
    });
  };
  save(std::nullopt);
  EXPECT_FALSE(priceRow(teaId, euro)["archived_at"].is_null());
  save("6.5");
  const Json revived = priceRow(teaId, euro);
  // The same id alone could be an old archived row beside a new one. Only together with the empty
  // archived_at does it show that the row itself was revived.
  EXPECT_EQ(revived["id"], first["id"]);
  EXPECT_TRUE(revived["archived_at"].is_null());
  EXPECT_EQ(revived["price_minor"], 65000);

  // The currency stays locked even once every price is removed.
  save(std::nullopt);
  // Archived prices count for the lock too: the list's one price is archived by now, and the
  // change from EUR to USD is still refused.
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    savePriceList(tx, fixture_.services, euro, {Json{{"en", "Euro"}}, "USD", {}}, {});
  }),
            "Price list currency is locked by prices");
}

TEST_F(PricesTest, DefaultAndArchiveRules) {
  const int64_t second = list("Second", "USD");
  // Asks which list holds the default flag instead of assuming an id. Creating another list
  // beforehand does not move the flag.
  const int64_t seeded = fixture_.transaction(
      [](TransactionContext& tx) { return getDefaultPriceList(tx).at("id").get<int64_t>(); });
  struct Case {
    const char* name;
    // The work is stored as a callable so that it runs inside failure, in a transaction of its
    // own. It captures locals by reference, which is sound because they outlive the loop.
    std::function<void(TransactionContext&)> work;
    std::string expected;
  };
  const Case cases[] = {
      {"archive the default",
       [&](TransactionContext& tx) { archivePriceList(tx, fixture_.services, seeded); },
       "Choose another default selling price list before archiving this one."},
      {"un-default the default",
       [&](TransactionContext& tx) {
         // An explicit false asks for the flag to be taken away. The empty value used in the other
         // cases asks for no change and raises no error.
         savePriceList(tx, fixture_.services, seeded, {Json{{"en", "D"}}, {}, false}, {});
       },
       "Choose another default selling price list before removing this default."},
      {"blank names",
       [&](TransactionContext& tx) {
         savePriceList(tx, fixture_.services, second, {Json{{"en", "  "}}, {}, {}}, {});
       },
       "A price list name is required."},
      {"negative price",
       [&](TransactionContext& tx) {
         // This test creates no product, so id 1 has no row. The message about the price shows
         // that the amount is checked before the product is looked up.
         savePriceList(tx, fixture_.services, second, {Json{{"en", "S"}}, {}, {}},
                       {{1, std::string("-1")}});
       },
       "Prices must be positive numbers or zero; leave blank to remove a price."},
      {"unknown product",
       [&](TransactionContext& tx) {
         savePriceList(tx, fixture_.services, second, {Json{{"en", "S"}}, {}, {}},
                       {{999, std::string("1")}});
       },
       "Product not found."},
      {"disabled currency",
       [&](TransactionContext& tx) {
         savePriceList(tx, fixture_.services, std::nullopt, {Json{{"en", "S"}}, "SAR", {}}, {});
       },
       "currencySettings.errors.disabled_currency"},
      {"unknown list",
       [&](TransactionContext& tx) {
         savePriceList(tx, fixture_.services, 999, {Json{{"en", "S"}}, {}, {}}, {});
       },
       "Price list not found."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixture_.failure(c.work), c.expected) << c.name;

  // Making another list default moves the flag; then the old one may be archived.
  fixture_.transaction([&](TransactionContext& tx) {
    // The order matters: the flag has to move first, because archivePriceList refuses the list
    // that is the current default. The later calls see the move within the same transaction.
    savePriceList(tx, fixture_.services, second, {Json{{"en", "Second"}}, {}, true}, {});
    archivePriceList(tx, fixture_.services, seeded);
    EXPECT_EQ(getDefaultPriceList(tx).at("id"), second);
  });
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    // Clears the flag by SQL, a state the service refused to produce in the cases above. The
    // reader then throws instead of picking some other list.
    tx.runAsync("UPDATE price_lists SET is_default = 0");
    getDefaultPriceList(tx);
  }),
            "Default price list not found.");
}

TEST_F(PricesTest, PriceValidationChecksListCurrencyAndPrice) {
  const int64_t euro = list("Euro", "EUR");
  const int64_t seeded = fixture_.transaction(
      [](TransactionContext& tx) { return getDefaultPriceList(tx).at("id").get<int64_t>(); });
  const int64_t archived = list("Gone", "USD");
  fixture_.transaction(
      [&](TransactionContext& tx) { archivePriceList(tx, fixture_.services, archived); });
  struct Case {
    PriceAssignment price;
    std::string expected;
  };
  // The last field is the currency the caller expects the list to have: EUR agrees with the euro
  // list, USD is refused as changed settings, and an empty value raises no such error. Text that
  // is no number shares its message with a negative price, while 1.23456, with more than four
  // decimals, gets a money error.
  const Case cases[] = {
      {{euro, "1.5", std::string("EUR")}, ""},
      {{euro, "1.5", std::string("USD")}, "currencySettings.errors.settings_changed"},
      {{archived, "1", std::nullopt}, "Price list not found."},
      {{euro, "-0.01", std::nullopt}, "Price must be positive or zero."},
      {{euro, "abc", std::nullopt}, "Price must be positive or zero."},
      {{seeded, "1.23456", std::nullopt}, "money.errors.precision_exceeded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
      // A case's assignment is passed alone, so an error cannot come from a neighbouring price.
      validatePriceAssignments(tx, {c.price}, std::nullopt);
    }),
              c.expected)
        << c.price.price;
  }
}

TEST_F(PricesTest, FindOrCreateByNameNeverCollidesWithAnArchivedCode) {
  const Json created = fixture_.transaction([&](TransactionContext& tx) {
    // Outer spaces are dropped and the inner run of two counts as one, so the code becomes
    // retail_plus.
    return findOrCreatePriceList(tx, fixture_.services, "  Retail  Plus ");
  });
  EXPECT_EQ(created["code"], "retail_plus");
  const Json again = fixture_.transaction([&](TransactionContext& tx) {
    // The name is matched without regard to case, so this finds the existing list and creates
    // nothing.
    return findOrCreatePriceList(tx, fixture_.services, "RETAIL PLUS");
  });
  EXPECT_EQ(again["id"], created["id"]);
  const Json replacement = fixture_.transaction([&](TransactionContext& tx) {
    // Archiving frees the name but not the code. The archived list is passed over and a new one is
    // created, and since retail_plus is still taken, the new list uses its own sync id as its
    // code.
    archivePriceList(tx, fixture_.services, created["id"].get<int64_t>());
    return findOrCreatePriceList(tx, fixture_.services, "Retail Plus");
  });
  EXPECT_NE(replacement["id"], created["id"]);
  EXPECT_EQ(replacement["code"], replacement["syncId"]);
  EXPECT_EQ(fixture_.failure(
                [&](TransactionContext& tx) { findOrCreatePriceList(tx, fixture_.services, " "); }),
            "A price list name is required.");
}

TEST_F(PricesTest, SellingPriceSourcesForDocuments) {
  const int64_t euro = list("Euro", "EUR");
  ProductInput onlyEuro;
  onlyEuro.name = "Only euro";
  onlyEuro.sellingPrices = {{euro, std::nullopt, "5", std::nullopt}};
  ProductInput onDefault;
  onDefault.name = "On default";
  onDefault.defaultSellingPrice = "2.5";
  const int64_t euroId = product(onlyEuro);
  const int64_t defaultId = product(onDefault);

  const Json read =
      fixture_.transaction([&](TransactionContext& tx) { return *findProduct(tx, euroId); });
  // A product priced on the euro list alone reports its default price as unavailable and null, so
  // a missing price cannot be mistaken for a price of zero.
  EXPECT_FALSE(read["defaultSellingPriceAvailable"].get<bool>());
  EXPECT_TRUE(read["defaultSellingPrice"].is_null());

  struct Case {
    int64_t productId;
    std::optional<int64_t> listId;
    std::optional<std::string> price;
    std::string source;
    bool usedFallback;
  };
  // Fallback goes towards the default list and not away from it. A product priced on the default
  // list alone, asked for on the euro list, gives 2.5000 with usedFallback set. A product priced
  // in euro alone, asked for without a list, gives "missing" rather than its euro price.
  const Case cases[] = {
      {euroId, std::nullopt, std::nullopt, "missing", false},
      {euroId, euro, "5.0000", "selected", false},
      {defaultId, std::nullopt, "2.5000", "default", false},
      {defaultId, euro, "2.5000", "default", true},
  };
  for (const Case& c : cases) {
    const SellingPriceDetails details = fixture_.transaction([&](TransactionContext& tx) {
      return resolveProductSellingPriceDetails(tx, c.productId, c.listId);
    });
    EXPECT_EQ(details.price, c.price) << c.productId;
    EXPECT_EQ(details.source, c.source) << c.productId;
    EXPECT_EQ(details.usedFallback, c.usedFallback) << c.productId;
  }
}

TEST_F(PricesTest, PointOfSalePricesConvertOnlyWithARate) {
  const int64_t euro = list("Euro", "EUR");
  ProductInput tea;
  tea.name = "Tea";
  tea.sellingUnitId = 1;
  tea.sellingPrices = {{euro, std::nullopt, "5", std::nullopt}};
  const int64_t teaId = product(tea);
  const PosPriceOptions options{euro, "USD", "2026-03-01", false};
  // Repeats the same lookup on each call, so the result can be compared before and after the rate
  // exists.
  const auto read = [&] {
    return fixture_.transaction([&](TransactionContext& tx) {
      return readPosProductPrices(tx, {teaId}, options).at(teaId);
    });
  };
  // Without a rate the reader does not throw: it leaves the price empty and names the pair it
  // lacks, from EUR to USD. The cart call below turns the same gap into an error, since a line
  // cannot be sold without a price.
  const PosProductPrice missing = read();
  EXPECT_FALSE(missing.priceMinor);
  ASSERT_TRUE(missing.missingRate);
  EXPECT_EQ(*missing.missingRate, std::make_pair(std::string("EUR"), std::string("USD")));
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    pricePosCartLines(tx, std::nullopt, {{teaId}}, options);
  }),
            "pos.checkout_exchange_rate_required");

  // The rate is dated nine days before the pricing date of 2026-03-01, which shows that an earlier
  // rate is accepted. 5 EUR times 1.1 gives 5.5 USD, stored as 55000.
  fixture_.transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
        "VALUES ('fx-1', '2026-02-20', 'EUR', 'USD', 1.1)");
  });
  EXPECT_EQ(read().priceMinor, 55000);
  const auto lines = fixture_.transaction([&](TransactionContext& tx) {
    return pricePosCartLines(tx, std::nullopt, {{teaId}}, options);
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].unitPriceMinor, 55000);

  // The rate is in place and the same cart has just been priced, so the refusal that follows comes
  // from the sale flag alone.
  fixture_.transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE products SET allow_sale = 0 WHERE id = ?", {teaId});
  });
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    pricePosCartLines(tx, std::nullopt, {{teaId}}, options);
  }),
            "pos.checkout_sale_disallowed");
}

}  // namespace
}  // namespace kestrova::app
