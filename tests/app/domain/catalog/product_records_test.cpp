// Products as documents, transfers and pickers read them: guards for documents that already hold
// an archived product, look-ups by sync id, the list-price SQL, primary images, the stock history
// frozen when stock tracking is switched, bulk-creation hooks and the choice lists.
#include <gtest/gtest.h>

#include "app/domain/catalog/catalog_choices.h"
#include "app/domain/catalog/parties.h"
#include "app/domain/catalog/price_lists.h"
#include "app/domain/catalog/product_images.h"
#include "app/domain/catalog/product_templates.h"
#include "app/domain/catalog/products.h"
#include "tests/app/domain/catalog/catalog_test_support.h"

namespace kestrova::app {
namespace {

using testing::CatalogFixture;

// Sets nothing but the name, so a test adds just the fields it is about.
PartyInput named(const std::string& name) {
  PartyInput input;
  input.name = name;
  return input;
}

class ProductRecordsTest : public ::testing::Test {
 protected:
  int64_t product(const std::string& name, bool allowSale = true) {
    ProductInput input;
    input.name = name;
    input.allowSale = allowSale;
    return fixture_
        .transaction(
            [&](TransactionContext& tx) { return createProduct(tx, fixture_.services, input); })
        .at("id")
        .get<int64_t>();
  }
  void archive(int64_t id) {
    fixture_.transaction(
        [&](TransactionContext& tx) { archiveProduct(tx, fixture_.services, id); });
  }
  // An invoice holding the product: docstatus 1 submitted, 0 draft; basis 2 classified.
  int64_t invoiceWith(int64_t productId, int docstatus = 1, std::optional<int> basis = {}) {
    return fixture_.transaction([&](TransactionContext& tx) {
      // Written by SQL, so an invoice can be put directly into the state a test needs. A missing
      // basis is bound as a database null, which marks a document made under the older rules.
      const int64_t invoice =
          tx.runAsync(
                "INSERT INTO invoices (sync_id, invoice_number, currency, base_currency, "
                "payment_type, issued_at, docstatus, accounting_basis) VALUES (?, 'INV', 'USD', "
                "'USD', 'cash', '2026-01-05', ?, ?)",
                {"inv-" + std::to_string(++invoices_), docstatus, basis ? Json(*basis) : Json()})
              .lastInsertRowId;
      // The item row is what makes the invoice hold the product; the guards and the stock freezing
      // find the product through it.
      tx.runAsync("INSERT INTO invoice_items (invoice_id, product_id, quantity) VALUES (?, ?, 1)",
                  {invoice, productId});
      return invoice;
    });
  }
  std::string failure(const std::function<void(TransactionContext&)>& work) {
    return fixture_.failure(work);
  }

  CatalogFixture fixture_;
  // Raised before use to give the invoices of one test different sync ids.
  int invoices_ = 0;
};

TEST_F(ProductRecordsTest, AnArchivedProductStaysOnlyOnDocumentsThatHoldIt) {
  const int64_t tea = product("Tea");
  const int64_t coffee = product("Coffee");
  const int64_t holding = invoiceWith(tea);
  const int64_t other = invoiceWith(coffee);
  // Archived after the invoice was written, which is the situation the guard allows for: the
  // document took the product while it was still active.
  archive(tea);
  struct Case {
    std::vector<int64_t> ids;
    // Empty for a document that is not stored yet. Such a document holds nothing, so an archived
    // product is refused on it.
    std::optional<int64_t> document;
    PartyDocument kind;
    std::string expected;
  };
  const std::string archived = "Selected product is archived (id=" + std::to_string(tea) + ")";
  // The first case passes although the invoice holds just tea: tea is allowed because it is
  // already there, coffee because it is active. An id that has no product is refused with its own
  // text, whatever the document holds.
  const Case cases[] = {
      {{tea, coffee}, holding, PartyDocument::Invoice, ""},
      {{tea}, other, PartyDocument::Invoice, archived},
      {{tea}, std::nullopt, PartyDocument::Invoice, archived},
      {{tea}, holding, PartyDocument::Bill, archived},  // the id names no bill holding it
      {{coffee, 999}, other, PartyDocument::Invoice, "Selected product does not exist (id=999)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                ensureProductsAvailableForExistingDocument(tx, c.ids, c.document, c.kind);
              }),
              c.expected);
  }
}

TEST_F(ProductRecordsTest, TransferLookUpsGoBySyncIdAcrossSlicesAndListPricesComeFromSql) {
  // The bulk path validates a batch's prices in one call: products with none, one or two prices
  // must each get their own back.
  const int64_t wholesale = fixture_.transaction([&](TransactionContext& tx) {
    return savePriceList(tx, fixture_.services, std::nullopt, {Json{{"en", "Wholesale"}}, {}, {}},
                         {})
        .at("id")
        .get<int64_t>();
  });
  std::vector<ProductInput> inputs(130);
  // Even numbers get a default price and multiples of three a wholesale price, so P6 has both (6.5
  // and 6.25), P4 and P3 have one, and P5 has none. A price handed to the wrong product would
  // change a count or an amount below.
  for (size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].name = "P" + std::to_string(i);
    if (i % 2 == 0)
      inputs[i].defaultSellingPrice = std::to_string(i) + ".5";
    if (i % 3 == 0)
      inputs[i].sellingPrices = {{wholesale, std::nullopt, std::to_string(i) + ".25", {}}};
  }
  CreateProductsOptions options;
  options.returnProducts = false;
  fixture_.transaction(
      [&](TransactionContext& tx) { createProducts(tx, fixture_.services, inputs, options); });
  std::vector<std::string> syncIds;
  fixture_.transaction([&](TransactionContext& tx) {
    // The bulk call was told not to return products, so their sync ids are read from the table.
    // Ordering by id gives the order of the inputs, which lets index i stand for product P
    // followed by i.
    for (const Json& row : tx.getAllAsync("SELECT sync_id FROM products ORDER BY id"))
      syncIds.push_back(row.at("sync_id").get<std::string>());
  });
  // The first product created has id 1, so this archives P0, the first entry of the result below.
  archive(1);
  // The unknown id is put first on purpose: a gap left for it would shift all results by one
  // against syncIds.
  std::vector<std::string> wanted = {"prd-unknown"};
  wanted.insert(wanted.end(), syncIds.begin(), syncIds.end());
  const std::vector<Json> found = fixture_.transaction(
      [&](TransactionContext& tx) { return getProductsForTransfer(tx, wanted); });
  ASSERT_EQ(found.size(), 130u);  // archived ones included, the unknown one left out
  EXPECT_FALSE(found[0].at("archivedAt").is_null());
  for (size_t i = 0; i < found.size(); ++i) {
    // Results must follow the order of the ids asked for. ASSERT ends the test at the first
    // mismatch, because the price checks below depend on index i being the right product.
    ASSERT_EQ(found[i].at("syncId"), syncIds[i]);
    const Json& prices = found[i].at("sellingPrices");
    // One price is expected for an even i and one more for a multiple of three: 6 gives two, 4
    // gives one and 5 gives none.
    ASSERT_EQ(prices.size(), (i % 2 == 0 ? 1u : 0u) + (i % 3 == 0 ? 1u : 0u)) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(found[i].at("defaultSellingPrice"), std::to_string(i) + ".5000");
    }
    if (i % 3 == 0) {
      // Read from the end because a product with both prices lists the default one first.
      EXPECT_EQ(prices.back().at("price"), std::to_string(i) + ".2500") << i;
    }
  }

  // Ids run one ahead of the numbers in the names. Id 2 is P1, which has no price, id 3 is P2 at
  // 2.5, stored as 25000, and id 5 is P4, whose 4.5 is archived in this step.
  const Json listPrices = fixture_.transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE product_prices SET archived_at = '2026-01-01' WHERE product_id = 5");
    // The function returns a piece of SQL built from the caller's product column and a
    // placeholder. The list id, here 1 for the default list, is then bound like any other
    // parameter.
    return Json(
        tx.getAllAsync("SELECT " + productListPriceMinorSql("p.id", "?") +
                           " AS price FROM products p WHERE p.id IN (2, 3, 5) ORDER BY p.id",
                       {1}));
  });
  EXPECT_TRUE(listPrices[0].at("price").is_null());  // never priced there
  EXPECT_EQ(listPrices[1].at("price"), 25000);
  EXPECT_TRUE(listPrices[2].at("price").is_null());  // the price was removed
}

TEST_F(ProductRecordsTest, OnePrimaryImageAtATimeWithCheckedMetadata) {
  const int64_t tea = product("Tea");
  // A SHA-256 digest is 64 hexadecimal digits long, so this made-up one has a valid form.
  const std::string digest(64, 'a');
  const ProductImageInput png{"file:///images/tea.png", "image/png", 2048, 64, 48, digest};
  fixture_.transaction([&](TransactionContext& tx) {
    // Two images are set in a row, so the second must replace the first. Its MIME type and digest
    // are given in upper case to show that they are stored in lower case.
    setProductPrimaryImage(tx, fixture_.services, tea, png);
    ProductImageInput jpeg = png;
    jpeg.localUri = "file:///images/tea.jpg";
    jpeg.mimeType = "IMAGE/JPEG";
    jpeg.sha256 = std::string(64, 'B');
    setProductPrimaryImage(tx, fixture_.services, tea, jpeg);
  });
  const Json image = fixture_.transaction(
      [&](TransactionContext& tx) { return findProduct(tx, tea)->at("primaryImage"); });
  EXPECT_EQ(image.at("localUri"), "file:///images/tea.jpg");
  EXPECT_EQ(image.at("mimeType"), "image/jpeg");
  EXPECT_EQ(image.at("sha256"), std::string(64, 'b'));
  EXPECT_EQ(image.at("uploadStatus"), "pending");

  const std::string invalid = "The image must be a JPEG, PNG or WebP picture of at most 10 MB.";
  struct Case {
    const char* what;
    std::function<void(ProductImageInput&)> spoil;
  };
  // A case spoils a single field of a valid picture, at the edge where there is one: the size is
  // one byte over 10 MB, and the digest has the right length but contains a g, which is no
  // hexadecimal digit. The message is the same throughout, so the label is what tells the cases
  // apart.
  const Case cases[] = {
      {"type", [](ProductImageInput& i) { i.mimeType = "image/gif"; }},
      {"size", [](ProductImageInput& i) { i.byteSize = 10 * 1024 * 1024 + 1; }},
      {"empty", [](ProductImageInput& i) { i.byteSize = 0; }},
      {"width", [](ProductImageInput& i) { i.width = 0; }},
      {"digest", [](ProductImageInput& i) { i.sha256 = std::string(63, 'a') + "g"; }},
      {"uri", [](ProductImageInput& i) { i.localUri.clear(); }},
  };
  for (const Case& c : cases) {
    // Starts again from the valid picture, so the damage of one case does not carry over into the
    // next.
    ProductImageInput spoiled = png;
    c.spoil(spoiled);
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                setProductPrimaryImage(tx, fixture_.services, tea, spoiled);
              }),
              invalid)
        << c.what;
  }
  // An uploaded image is marked for deletion on the server when removed.
  fixture_.transaction([&](TransactionContext& tx) {
    // The filter picks out the current JPEG alone. The PNG was archived when it was replaced and
    // stays pending, and the two statuses checked below depend on that difference.
    tx.runAsync("UPDATE local_image_assets SET upload_status = 'synced' WHERE archived_at IS NULL");
    EXPECT_TRUE(removeProductPrimaryImage(tx, fixture_.services, tea));
    // Removing again finds no image and returns false instead of throwing.
    EXPECT_FALSE(removeProductPrimaryImage(tx, fixture_.services, tea));
    EXPECT_TRUE(findProduct(tx, tea)->at("primaryImage").is_null());
    // Ordered by id, the PNG comes first. It was not uploaded, so it stays pending, while the JPEG
    // counted as uploaded and becomes delete_pending.
    const Json statuses = tx.getAllAsync(
        "SELECT upload_status FROM local_image_assets WHERE archived_at IS NOT NULL ORDER BY id");
    // A failed ASSERT leaves just this lambda, which must return void for it to compile, and the
    // test then goes on after the transaction.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].at("upload_status"), "pending");
    EXPECT_EQ(statuses[1].at("upload_status"), "delete_pending");
  });
  archive(tea);
  // The picture is the valid one from above, so the refusal is about the archived product and not
  // about the image.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              setProductPrimaryImage(tx, fixture_.services, tea, png);
            }),
            "Product not found or archived.");
}

TEST_F(ProductRecordsTest, SwitchingStockTrackingFreezesSubmittedOlderRuleDocuments) {
  const int64_t tea = product("Tea");
  // Submitted and without a basis, this is the one invoice of the three whose stock effect still
  // depends on the product's tracking setting, so it is the one to be frozen.
  const int64_t older = invoiceWith(tea);
  invoiceWith(tea, 0);     // a draft moves no stock yet
  invoiceWith(tea, 1, 2);  // classified: the lines carry the decision
  // The name is sent unchanged, so the tracking flag is all that a call can alter.
  auto setTracking = [&](bool track) {
    fixture_.transaction([&](TransactionContext& tx) {
      ProductInput input;
      input.name = "Tea";
      input.trackInventory = track;
      updateProduct(tx, fixture_.services, tea, input);
    });
  };
  // Joins document kind, document id, product id and tracked value into one string per row, so
  // whole rows are compared at once and an unexpected extra row shows up as well.
  auto frozen = [&] {
    return fixture_.transaction([](TransactionContext& tx) {
      std::vector<std::string> rows;
      for (const Json& row : tx.getAllAsync("SELECT source_kind || ' ' || source_id || ' ' || "
                                            "product_id || ' ' || tracked AS frozen FROM "
                                            "legacy_document_stock"))
        rows.push_back(row.at("frozen").get<std::string>());
      return rows;
    });
  };
  // A state table without a row also counts as needing no rebuild.
  auto needsRebuild = [&] {
    return fixture_.transaction([](TransactionContext& tx) {
      const auto row = tx.getFirstAsync("SELECT needs_rebuild FROM inventory_valuation_state");
      return row && row->at("needs_rebuild").get<int64_t>() == 1;
    });
  };
  // New products are tracked from the start, so asking for tracking here changes nothing.
  setTracking(true);  // unchanged: nothing is frozen
  EXPECT_TRUE(frozen().empty());
  EXPECT_FALSE(needsRebuild());
  setTracking(false);
  // The closing 1 is the tracking value from before the switch, so the old invoice goes on
  // counting as tracked although the product no longer is. The draft and the classified invoice
  // must not appear.
  const std::vector<std::string> expected = {"invoice " + std::to_string(older) + " " +
                                             std::to_string(tea) + " 1"};
  EXPECT_EQ(frozen(), expected);
  // Switching also marks the inventory valuation as out of date, which the unchanged save before
  // it did not.
  EXPECT_TRUE(needsRebuild());
  // A second freeze at this point would record 0, the value just before this switch. The row must
  // still say 1, the setting under which the invoice was submitted.
  setTracking(true);  // the first frozen value is kept
  EXPECT_EQ(frozen(), expected);
}

TEST_F(ProductRecordsTest, BulkCreationHooksSeeEveryProductInsideTheCall) {
  std::vector<int64_t> seen;
  std::vector<int64_t> all;
  std::vector<ProductInput> inputs(85);
  for (size_t i = 0; i < inputs.size(); ++i)
    inputs[i].name = "Bulk " + std::to_string(i);
  // Runs the call with and without returned products, since the hooks must fire in both modes. The
  // second round uses the same names again, which is accepted, so a product name need not be
  // unique.
  for (bool returnProducts : {false, true}) {
    seen.clear();
    all.clear();
    CreateProductsOptions options;
    options.returnProducts = returnProducts;
    options.afterCreate = [&](TransactionContext& tx, int64_t id) {
      // The row must already be readable in the hook's own transaction, so that a hook can attach
      // further records to the product.
      EXPECT_TRUE(tx.getFirstAsync("SELECT id FROM products WHERE id = ?", {id}));
      seen.push_back(id);
    };
    options.afterCreateAll = [&](TransactionContext&, const std::vector<int64_t>& ids) {
      all = ids;
    };
    fixture_.transaction(
        [&](TransactionContext& tx) { createProducts(tx, fixture_.services, inputs, options); });
    ASSERT_EQ(seen.size(), 85u) << returnProducts;
    // The closing hook receives the ids in the order in which the single hooks saw them, so a
    // caller can match them by position.
    EXPECT_EQ(all, seen);
  }
  // A hook's failure undoes the whole call.
  CreateProductsOptions failing;
  // This hook runs after the products were created, so its failure has finished work to undo.
  failing.afterCreateAll = [](TransactionContext&, const std::vector<int64_t>&) {
    throw std::runtime_error("hook failed");
  };
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              createProducts(tx, fixture_.services, inputs, failing);
            }),
            "hook failed");
  // The two successful rounds left 85 products each, 170 in all. A higher count would mean that
  // products of the failed call had stayed behind.
  EXPECT_EQ(fixture_.transaction([](TransactionContext& tx) {
    return tx.getFirstAsync("SELECT COUNT(*) AS n FROM products")->at("n").get<int64_t>();
  }),
            170);
}

TEST_F(ProductRecordsTest, ChoiceListsFoldSearchAndKeepToActiveRecords) {
  // Three products differ in one respect each: the first is active and may be sold, Sample may not
  // be sold, and the last is archived but begins with the same word as the first.
  product("شاي أخضر");
  product("Sample", false);
  const int64_t gone = product("شاي قديم");
  archive(gone);
  fixture_.transaction([&](TransactionContext& tx) {
    createParty(tx, fixture_.services, PartyRole::Customer, named("أحمد"));
    PartyInput both = named("Ahmad Trading");
    // Created as a vendor with the customer role added, so this party has to appear in both choice
    // lists.
    both.isCustomer = true;
    createParty(tx, fixture_.services, PartyRole::Vendor, both);
  });
  auto labels = [](const std::vector<Json>& choices) {
    std::vector<std::string> result;
    for (const Json& choice : choices)
      result.push_back(choice.at("label").get<std::string>());
    return result;
  };
  fixture_.transaction([&](TransactionContext& tx) {
    // Typed without the hamza, the query still finds the name stored with it, and the label keeps
    // the stored spelling.
    EXPECT_EQ(labels(getCustomerChoices(tx, "احمد")), std::vector<std::string>{"أحمد"});
    // An empty query filters nothing out, and the Latin name sorts before the Arabic one.
    EXPECT_EQ(labels(getCustomerChoices(tx, "")),
              (std::vector<std::string>{"Ahmad Trading", "أحمد"}));
    EXPECT_EQ(labels(getVendorChoices(tx, "")), std::vector<std::string>{"Ahmad Trading"});
    // The query ends in alef maqsura where the stored name has yeh, and folding makes them equal.
    // The archived product would match as well, so its absence shows the filter on active records.
    EXPECT_EQ(labels(getProductChoices(tx, "شاى", false)), std::vector<std::string>{"شاي أخضر"});
    // With true as the last argument Sample is left out, because it may not be sold.
    EXPECT_EQ(labels(getProductChoices(tx, "", true)), std::vector<std::string>{"شاي أخضر"});
    // The selection search does find Sample, so it does not filter by the sale flag, and the
    // lower-case query shows that it ignores case.
    EXPECT_EQ(searchProductSelections(tx, "sample", 0).rows.size(), 1u);
  });
}

}  // namespace
}  // namespace kestrova::app
