/*
 * Runs the catalog functions for search, bulk creation, stock figures, barcodes and templates
 * against the database of a test fixture. Calls that should succeed go through the fixture's
 * transaction, and calls that should be refused go through its failure helper, whose text is
 * compared with the expected message. Steps inside one test build on each other: a product,
 * barcode or revision made early is often what makes a later call fail, so their order matters.
 */
#include <gtest/gtest.h>

#include "app/domain/catalog/locations.h"
#include "app/domain/catalog/product_barcodes.h"
#include "app/domain/catalog/product_search.h"
#include "app/domain/catalog/product_templates.h"
#include "app/domain/catalog/products.h"
#include "tests/app/domain/catalog/catalog_test_support.h"

namespace kestrova::app {
namespace {

using testing::CatalogFixture;

// GoogleTest builds a new object for each test, so every test starts with its own fixture_ and
// sees no products from another one.
class ProductsTest : public ::testing::Test {
 protected:
  // Runs in a transaction of its own, so later calls in the test work on a product that is already
  // stored. Without a barcode argument the optional stays empty.
  Json create(const std::string& name, const std::optional<std::string>& barcode = {}) {
    ProductInput input;
    input.name = name;
    input.barcode = barcode;
    return fixture_.transaction(
        [&](TransactionContext& tx) { return createProduct(tx, fixture_.services, input); });
  }
  // Keeps the names in the order of the returned rows, so comparing the result with a list checks
  // the sorting as well as the matches.
  std::vector<std::string> search(const std::string& text) {
    return fixture_.transaction([&](TransactionContext& tx) {
      std::vector<std::string> names;
      for (const Json& row : searchProductChoices(tx, {text}).rows)
        names.push_back(row.at("name").get<std::string>());
      return names;
    });
  }

  CatalogFixture fixture_;
};

TEST_F(ProductsTest, SearchFoldsAndMatchesWildcardsLiterally) {
  // Several names are near misses of each other. If % or _ acted as a wildcard, "100%" would also
  // find "1000 cotton" and "a_b" would also find "axb".
  for (const char* name : {"أحمد شاي", "شاي أخضر", "عصير فراولة", "Crème brûlée", "100% cotton",
                           "1000 cotton", "a_b", "axb", "star*", "mark?"})
    create(name);
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  // Folding ignores hamza, case and accents, and treats ى as ي and ه as ة. With two words both
  // must match, in either order: "اخضر شاى" finds "شاي أخضر" but not "أحمد شاي", which has only
  // the second. The empty query returns the whole list, sorted without regard to case, so "axb"
  // comes before "Crème brûlée".
  const Case cases[] = {
      {"احمد", {"أحمد شاي"}},
      {"شاي", {"أحمد شاي", "شاي أخضر"}},
      {"اخضر شاى", {"شاي أخضر"}},
      {"فراوله", {"عصير فراولة"}},
      {"CREME BRULEE", {"Crème brûlée"}},
      {"100%", {"100% cotton"}},
      {"%", {"100% cotton"}},
      {"a_b", {"a_b"}},
      {"*", {"star*"}},
      {"?", {"mark?"}},
      {"",
       {"100% cotton", "1000 cotton", "a_b", "axb", "Crème brûlée", "mark?", "star*", "أحمد شاي",
        "شاي أخضر", "عصير فراولة"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(search(c.query), c.expected) << c.query;

  // Rows written by another writer without a folded text are folded before searching.
  fixture_.transaction([](TransactionContext& tx) {
    // The insert leaves out search_text, and the barcode has outer spaces and capitals on purpose
    // for the lookup by "xy-9" further down.
    tx.runAsync(
        "INSERT INTO products (sync_id, name, barcode) VALUES ('prd-peer', 'إبريق', ' XY-9 ')");
  });
  EXPECT_EQ(search("ابريق"), std::vector<std::string>{"إبريق"});

  // A renamed product is found by its new name only, and a quote in a term is plain text.
  fixture_.transaction([](TransactionContext& tx) {
    // Clearing search_text along with the rename leaves the row without folded text, so the next
    // search has to build it from the new name.
    tx.runAsync(
        "UPDATE products SET name = 'Say \"hi\" mug', search_text = NULL WHERE name = 'axb'");
  });
  EXPECT_EQ(search("axb"), std::vector<std::string>{});
  EXPECT_EQ(search("\"hi\""), std::vector<std::string>{"Say \"hi\" mug"});
  // The stored ' XY-9 ' must be found by "xy-9", so the lookup ignores both case and surrounding
  // spaces.
  const auto byBarcode = fixture_.transaction(
      [](TransactionContext& tx) { return findProductSelectionByBarcode(tx, "xy-9"); });
  // Stops the test here when nothing was found, because the next line dereferences the result.
  ASSERT_TRUE(byBarcode);
  EXPECT_EQ((*byBarcode)["name"], "إبريق");
}

// 170 inputs make two full batches of 80 and a last one of 10, which covers the uneven end.
TEST_F(ProductsTest, BulkCreationRunsInBatchesOf80WithProgress) {
  std::vector<ProductInput> inputs(170);
  for (size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].name = "Item " + std::to_string(i);
    // The price carries the index, so item 169 gets "169.25" and reads back as "169.2500". A price
    // given to the wrong product would show.
    inputs[i].sellingPrices = {{1, std::nullopt, std::to_string(i) + ".25", std::nullopt}};
  }
  std::vector<std::pair<size_t, size_t>> progress;
  CreateProductsOptions options;
  // Even with this off, the result has one entry with an id per input, so the last product is read
  // back through findProduct below.
  options.returnProducts = false;
  // The callback runs while createProducts is working and writes into the local vector, which
  // therefore has to outlive the call.
  options.onProgress = [&](size_t done, size_t total) { progress.emplace_back(done, total); };
  const auto created = fixture_.transaction([&](TransactionContext& tx) {
    return createProducts(tx, fixture_.services, inputs, options);
  });
  // The first number is the running total and not the batch size: 80, then 160, then 170.
  EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{80, 170}, {160, 170}, {170, 170}}));
  ASSERT_EQ(created.size(), 170u);
  const Json last = fixture_.transaction([&](TransactionContext& tx) {
    return *findProduct(tx, created.back().at("id").get<int64_t>());
  });
  EXPECT_EQ(last["name"], "Item 169");
  EXPECT_EQ(last["defaultSellingPrice"], "169.2500");
  EXPECT_EQ(last["balance"], 0);
  EXPECT_EQ(last["inventoryValue"], "0.0000");
  EXPECT_TRUE(last["canAddOpeningStock"].get<bool>());
  EXPECT_EQ(search("item 169"), std::vector<std::string>{"Item 169"});
  // Batching does not merge the audit trail: 170 products leave 170 records.
  EXPECT_EQ(fixture_.audit.records.size(), 170u);

  // A failing product fails the whole call and writes nothing.
  inputs[100].name = " ";
  // Index 100 lies in the second batch, which covers 80 to 159. If the first batch were kept, the
  // count below would be 250 instead of 170.
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    createProducts(tx, fixture_.services, inputs, options);
  }),
            "Product name is required");
  EXPECT_EQ(fixture_.transaction([](TransactionContext& tx) {
    return tx.getFirstAsync("SELECT COUNT(*) AS n FROM products")->at("n").get<int64_t>();
  }),
            170);
}

// The event and the receipt layer are given different quantities, 4 and 3, so the assertions show
// which table feeds which figure.
TEST_F(ProductsTest, StockBalanceAndValueComeFromTheInventoryTables) {
  const int64_t id = create("Flour")["id"].get<int64_t>();
  fixture_.transaction([&](TransactionContext& tx) {
    const int64_t location = getMainLocationId(tx);
    tx.runAsync(
        "INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, event_kind, "
        "source_kind, source_event, source_id) VALUES ('ev-1', ?, ?, 4, 'opening_balance', "
        "'product', 'opening_balance', ?)",
        {id, location, id});
    // The value uses what remains and not what was received: 3 × 2.5000 = 7.5000, where 4 would
    // give 10.0000. The stored cost 25000 stands for 2.5000, so the column holds four decimal
    // places.
    tx.runAsync(
        "INSERT INTO inventory_receipt_layers (product_id, location_id, source_kind, received_qty, "
        "remaining_qty, base_unit_cost_minor, base_currency, effective_at) VALUES (?, ?, "
        "'product', 4, 3, 25000, 'USD', '2026-01-01')",
        {id, location});
  });
  const Json flour =
      fixture_.transaction([&](TransactionContext& tx) { return *findProduct(tx, id); });
  EXPECT_EQ(flour["balance"], 4.0);
  EXPECT_EQ(flour["inventoryValue"], "7.5000");
  // The average divides by the 3 units left in the layer. Dividing by the balance of 4 would give
  // 1.8750.
  EXPECT_EQ(flour["averageUnitCost"], "2.5000");
  EXPECT_TRUE(flour["canAddOpeningStock"].get<bool>());
}

TEST_F(ProductsTest, GeneratedBarcodesAreStableAndAvoidCollisions) {
  const Json first = create("First");
  // The identity code depends only on the sync id, so the test can work it out beforehand and give
  // it to another product.
  const std::string identity = productIdentityBarcode(first["syncId"].get<std::string>());
  // Another product already holds First's identity code.
  create("Holder", identity);
  // Replaces the random source with six bytes of value 7, which makes the fallback code
  // predictable. The result is the number of products that received a barcode.
  const auto generate = [&](int64_t id) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return generateMissingProductBarcodes(tx, fixture_.services, {id},
                                            [] { return std::string(6, '\x07'); });
    });
  };
  EXPECT_EQ(generate(first["id"].get<int64_t>()), 1);
  const auto barcodeOf = [&](int64_t id) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return (*findProduct(tx, id))["barcode"].get<std::string>();
    });
  };
  // Holder has the identity code, so the injected bytes are used instead, two digits per byte: 07
  // six times.
  EXPECT_EQ(barcodeOf(first["id"].get<int64_t>()), "070707070707");
  EXPECT_EQ(generate(first["id"].get<int64_t>()), 0);  // already has one

  // Without a collision the identity code is taken, again and again for the same sync id.
  const Json second = create("Second");
  // The byte source still yields the code that First now holds, so Second can only get a free
  // barcode through its identity code.
  generate(second["id"].get<int64_t>());
  EXPECT_EQ(barcodeOf(second["id"].get<int64_t>()),
            productIdentityBarcode(second["syncId"].get<std::string>()));

  struct Case {
    std::vector<BarcodeAssignment> assignments;
    std::string expected;
  };
  const Json third = create("Third");
  const int64_t thirdId = third["id"].get<int64_t>();
  const Json fourth = create("Fourth");
  const int64_t fourthId = fourth["id"].get<int64_t>();
  // In order: no assignments, one product listed twice, an unknown id, a character outside ASCII,
  // two codes that differ only in case, a code First already holds, and a product that has a
  // barcode by now.
  const Case cases[] = {
      {{}, "barcodes.invalidSelection"},
      {{{thirdId, "A"}, {thirdId, "B"}}, "barcodes.invalidSelection"},
      {{{999, "A"}}, "barcodes.productMissing"},
      {{{thirdId, "caf\xc3\xa9"}}, "barcodes.invalidBarcode"},
      {{{thirdId, "abc"}, {fourthId, "ABC"}}, "barcodes.ambiguousBarcode"},
      {{{thirdId, "070707070707"}}, "barcodes.collision"},
      {{{first["id"].get<int64_t>(), "NEW"}}, "barcodes.catalogChanged"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
      assignMissingProductBarcodes(tx, fixture_.services, c.assignments);
    }),
              c.expected);
  }
  // Third still counts as missing a barcode, which shows that the refused calls above stored
  // nothing for it.
  EXPECT_EQ(fixture_.transaction([&](TransactionContext& tx) {
    return assignMissingProductBarcodes(tx, fixture_.services, {{thirdId, "T-1"}});
  }),
            1);
}

TEST_F(ProductsTest, TemplatesCheckTheirInputAndEditorRevisions) {
  // An empty id creates an attribute and a given id edits it. An edit also passes the revision
  // that the caller last read.
  const auto saveAttribute = [&](std::optional<int64_t> id, const ProductAttributeInput& input) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return saveProductAttribute(tx, fixture_.services, id, input);
    });
  };
  const Json size = saveAttribute(std::nullopt, {"Size", {{{}, "S"}, {{}, "M"}, {{}, "L"}}, {}});
  ASSERT_EQ(size["values"].size(), 3u);
  // Kept from before the edit, so it is valid for the next save and out of date for the one after.
  const std::string revision = size["revision"].get<std::string>();
  const std::string small = size["values"][0]["key"].get<std::string>();
  // Dropping "M" archives it; "S" keeps its key; "XL" is new.
  const Json edited =
      saveAttribute(size["id"].get<int64_t>(), {"Size", {{small, "S"}, {{}, "XL"}}, revision});
  ASSERT_EQ(edited["values"].size(), 2u);
  EXPECT_EQ(edited["values"][0]["key"], small);
  EXPECT_EQ(edited["values"][1]["value"], "XL");
  // The edit above changed the revision, so a second save with the old one is refused instead of
  // overwriting "XL".
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    saveProductAttribute(tx, fixture_.services, size["id"].get<int64_t>(),
                         {"Size", {{small, "S"}}, revision});
  }),
            "This record changed. Reopen it before saving or creating products.");

  struct AttributeCase {
    ProductAttributeInput input;
    std::string expected;
  };
  // Values are compared after trimming and without case, so "a" and " A " count as the same. The
  // last case repeats a key although its texts differ.
  const AttributeCase attributeCases[] = {
      {{" ", {{{}, "A"}}, {}}, "Enter a name and distinct attribute values."},
      {{"N", {}, {}}, "Enter a name and distinct attribute values."},
      {{"N", {{{}, "a"}, {{}, " A "}}, {}}, "Enter a name and distinct attribute values."},
      {{"N", {{{}, "a"}, {{}, " "}}, {}}, "Enter a name and distinct attribute values."},
      {{"N", {{std::string("k"), "a"}, {std::string("k"), "b"}}, {}},
       "Enter a name and distinct attribute values."},
  };
  for (const AttributeCase& c : attributeCases) {
    EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
      saveProductAttribute(tx, fixture_.services, std::nullopt, c.input);
    }),
              c.expected);
  }

  const int64_t sizeId = size["id"].get<int64_t>();
  struct TemplateCase {
    ProductTemplateInput input;
    std::string expected;
  };
  // In order: no unit, a repeated attribute, no attribute, an unknown attribute, an unknown 999
  // beside a valid unit, a price list given twice, and a negative price.
  const TemplateCase templateCases[] = {
      {{"T", {}, {}, std::nullopt, true, {sizeId}, {}, {}},
       "Enter a name, selling unit and distinct attributes."},
      {{"T", {}, {}, 1, true, {sizeId, sizeId}, {}, {}},
       "Enter a name, selling unit and distinct attributes."},
      {{"T", {}, {}, 1, true, {}, {}, {}}, "Enter a name, selling unit and distinct attributes."},
      {{"T", {}, {}, 1, true, {999}, {}, {}}, "An attribute is no longer available."},
      {{"T", {}, 999, 1, true, {sizeId}, {}, {}},
       "The selected unit or category is no longer available."},
      {{"T", {}, {}, 1, true, {sizeId}, {{1, "2"}, {1, "3"}}, {}}, "Choose each price list once."},
      {{"T", {}, {}, 1, true, {sizeId}, {{1, "-2"}}, {}}, "Price must be positive or zero."},
  };
  for (const TemplateCase& c : templateCases) {
    EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
      saveProductTemplate(tx, fixture_.services, std::nullopt, c.input);
    }),
              c.expected);
  }

  // The blank price for list 2 is dropped and not stored as zero, which leaves one price.
  const Json shirt = fixture_.transaction([&](TransactionContext& tx) {
    return saveProductTemplate(tx, fixture_.services, std::nullopt,
                               {"Shirt", {}, {}, 1, true, {sizeId}, {{1, "9.5"}, {2, " "}}, {}});
  });
  EXPECT_EQ(shirt["prices"].size(), 1u);
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    saveProductTemplate(tx, fixture_.services, shirt["id"].get<int64_t>(),
                        {"Shirt 2", {}, {}, 1, true, {sizeId}, {}, std::string("old")});
  }),
            "This record changed. Reopen it before saving or creating products.");

  // A product with values but no template, and a combination missing an attribute.
  ProductInput loose;
  loose.name = "Loose";
  // A real value id is used, so the refusal is about the absent template and not about an unknown
  // value.
  loose.variantValueIds = {edited["values"][0]["id"].get<int64_t>()};
  EXPECT_EQ(fixture_.failure(
                [&](TransactionContext& tx) { createProduct(tx, fixture_.services, loose); }),
            "Attribute combinations require a saved template.");
  loose.templateId = shirt["id"].get<int64_t>();
  // The template has one attribute, so an empty list of values no longer fits it.
  loose.variantValueIds = {};
  EXPECT_EQ(fixture_.failure(
                [&](TransactionContext& tx) { createProduct(tx, fixture_.services, loose); }),
            "The template attributes changed. Review the products again.");

  const Json input = fixture_.transaction([&](TransactionContext& tx) {
    return loadTemplateCreationInput(tx, shirt["id"].get<int64_t>());
  });
  // Takes the values as the template offers them now. "M" was archived above, so only "S" and "XL"
  // arrive.
  std::vector<int64_t> valueIds;
  for (const Json& value : input["attributes"][0]["values"])
    valueIds.push_back(value["id"].get<int64_t>());
  // The revision comes from the same load as the value ids, so both describe the same state of the
  // template.
  const auto products = fixture_.transaction([&](TransactionContext& tx) {
    return commitTemplateProducts(
        tx, fixture_.services,
        {shirt["id"].get<int64_t>(), input["revision"].get<std::string>(), valueIds});
  });
  // One attribute with two values gives two products, in the order of the ids passed in.
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0]["name"], "Shirt - S");
  EXPECT_EQ(products[1]["variantLabel"], "XL");
  EXPECT_EQ(products[1]["sellingPrices"][0]["price"], "9.5000");
}

}  // namespace
}  // namespace kestrova::app
