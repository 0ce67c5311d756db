// The catalogue through `kestrova app`: parties and folded search, location codes, price list
// rules, selling prices, point-of-sale prices, templates and barcodes, each run as a separate
// process on a fresh workspace.
#include <gtest/gtest.h>

#include "app/domain/catalog/product_barcodes.h"
#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

// Joins the requests into the input of one process, one request to a line. The last one gets its
// newline too, so no request is left as an unfinished line. The answers come back in request
// order, so answers[3] in a test belongs to the fourth request of the list; inserting a request
// shifts the index of every check after it.
std::string lines(std::initializer_list<std::string> requests) {
  std::string input;
  for (const std::string& request : requests)
    input += request + "\n";
  return input;
}

// dump() without an indent writes the object on a single line and escapes line breaks inside
// strings. lines() relies on that, since a raw newline would cut one request into two. A command
// without arguments is given Json::object(), because a default Json would be written as null
// rather than {}.
std::string request(const std::string& op, const Json& args) {
  return Json{{"op", op}, {"args", args}}.dump();
}

// Keeps the rows in the order of the answer, so comparing the result with a vector checks the
// sorting as well as the matches. The answer must be a successful list: it is const, so operator[]
// cannot add a missing "ok" or "rows".
std::vector<std::string> names(const Json& answer) {
  std::vector<std::string> result;
  for (const Json& row : answer["ok"]["rows"])
    result.push_back(row["name"].get<std::string>());
  return result;
}

using CatalogAppTest = testing::ActivatedWorkspaceTest;

// Customers and vendors are one set of parties with one run of ids, which is why the vendor
// created fourth is reached as id 4 from both sides. Each command looks at a party through one
// role: the vendor with isCustomer set is found by customers.list, while party 1, a customer
// alone, does not exist for vendors.update.
TEST_F(CatalogAppTest, PartiesKeepBothRolesAndSearchFoldsArabicAndLatin) {
  // The order of the requests matters. The searches run while all four parties are active, and
  // vendors.delete comes after them, so the searches and updates that follow see party 4 archived.
  const auto answers = app(lines({
      request("customers.create", {{"name", "أحمد الحلبي"}, {"phone", " 0991 "}}),
      request("customers.create", {{"name", "Café 50% off"}}),
      request("customers.create", {{"name", "Cafe 500"}}),
      request("vendors.create", {{"name", "مؤسسة الرَّحمة"}, {"isCustomer", true}}),
      request("customers.list", {{"search", "احمد"}}),
      request("customers.list", {{"search", "CAFE"}}),
      request("customers.list", {{"search", "50%"}}),
      request("customers.list", {{"search", "موسسه الرحمه"}}),
      request("vendors.list", Json::object()),
      request("customers.create", {{"name", "  "}}),
      request("vendors.delete", {{"id", 4}}),
      request("customers.list", {{"search", "الرحمه"}}),
      request("customers.update", {{"id", 4}, {"name", "Renamed"}}),
      request("vendors.update", {{"id", 1}, {"name", "Renamed"}}),
      request("customers.list", {{"search", "_"}}),
  }));
  ASSERT_EQ(answers.size(), 15u);
  EXPECT_EQ(answers[0]["ok"]["phone"], "0991");
  EXPECT_TRUE(answers[3]["ok"]["isCustomer"].get<bool>());
  EXPECT_TRUE(answers[3]["ok"]["isVendor"].get<bool>());
  EXPECT_EQ(names(answers[4]), std::vector<std::string>{"أحمد الحلبي"});
  // Case and the accent are ignored, so "CAFE" finds both spellings. The result is not in creation
  // order: "Cafe 500" was created after "Café 50% off" but comes first.
  EXPECT_EQ(names(answers[5]), (std::vector<std::string>{"Cafe 500", "Café 50% off"}));
  // The percent sign is matched as a plain character. If it acted as an SQL wildcard, "50%" would
  // also find "Cafe 500", which contains "50".
  EXPECT_EQ(names(answers[6]), std::vector<std::string>{"Café 50% off"});
  // The search text differs from the stored name in three ways that folding removes: the hamza on
  // the waw, the final taa marbuta written as haa, and the vowel marks in the second word.
  EXPECT_EQ(names(answers[7]), std::vector<std::string>{"مؤسسة الرَّحمة"});
  EXPECT_EQ(names(answers[8]), std::vector<std::string>{"مؤسسة الرَّحمة"});
  // A name made of blanks counts as missing, so the check looks at the trimmed text.
  EXPECT_EQ(answers[9]["error"]["message"], "Party name is required");
  // Deleting a party archives it: the answer carries the record with its archivedAt time. The
  // archive covers both roles, so the party deleted as a vendor is gone from the customer search
  // in the next answer and can no longer be updated as a customer.
  EXPECT_FALSE(answers[10]["ok"]["archivedAt"].is_null());
  EXPECT_TRUE(answers[11]["ok"]["rows"].empty());
  EXPECT_EQ(answers[12]["error"]["message"], "Party not found");
  // Party 1 is active, but it has no vendor role, and the vendor command answers as if the id were
  // unknown.
  EXPECT_EQ(answers[13]["error"]["message"], "Party not found");
  EXPECT_TRUE(answers[14]["ok"]["rows"].empty());  // "_" matches only itself
}

// The workspace starts with its main location as id 1, so the two "Main Store" locations get ids 2
// and 3. Archiving id 1 is therefore the refused case and archiving id 2 the allowed one.
TEST_F(CatalogAppTest, LocationCodesAreSuggestedAndUniqueAmongArchivedOnes) {
  const auto answers = app(lines({
      request("locations.create", {{"names", {{"en", "Main Store"}}}}),
      request("locations.create", {{"names", {{"en", "Main Store"}}}}),
      request("locations.create", {{"name", "المخزن الفرعي"}}),
      request("locations.create", {{"names", {{"en", "Other"}}}, {"code", " main_store "}}),
      request("locations.archive", {{"id", 1}}),
      request("locations.archive", {{"id", 2}}),
      request("locations.create", {{"names", {{"en", "Other"}}}, {"code", "MAIN_STORE"}}),
      request("locations.restore", {{"id", 2}}),
      request("locations.restore", {{"id", 2}}),
      request("locations.create", {{"names", {{"en", "Other"}}}, {"code", "BAD-CODE"}}),
  }));
  ASSERT_EQ(answers.size(), 10u);
  EXPECT_EQ(answers[0]["ok"]["code"], "MAIN_STORE");
  // A suggested code that is taken gets a number appended, starting at 2, whereas a code typed by
  // the user is refused when taken, as answers[3] shows.
  EXPECT_EQ(answers[1]["ok"]["code"], "MAIN_STORE_2");
  // A plain "name" is stored as one entry of the localized names, here the Arabic one.
  EXPECT_EQ(answers[2]["ok"]["names"]["ar"], "المخزن الفرعي");
  const std::string arabicCode = answers[2]["ok"]["code"].get<std::string>();
  EXPECT_FALSE(arabicCode.empty());
  // The exact code made from an Arabic name is left open. What must hold is that it is not empty
  // and stays within capital letters, digits and the underscore, the same alphabet that makes
  // "BAD-CODE" invalid because of its hyphen.
  EXPECT_EQ(arabicCode.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
            std::string::npos);
  // " main_store " collides with MAIN_STORE, so the code is trimmed and put in capitals before it
  // is compared.
  EXPECT_EQ(answers[3]["error"]["code"], "locations.codeDuplicate");
  EXPECT_EQ(answers[4]["error"]["message"], "Main Location cannot be archived");
  EXPECT_FALSE(answers[5]["ok"]["archivedAt"].is_null());
  // Location 2 was archived just before this request and still holds MAIN_STORE. If archived codes
  // could be reused, restoring location 2 in the next request would leave two active locations
  // with one code.
  EXPECT_EQ(answers[6]["error"]["message"],
            "This code is already used by another location, including archived locations.");
  EXPECT_FALSE(answers[7]["ok"]["restoredAt"].is_null());
  // The second restore of the same location is an error rather than a silent success.
  EXPECT_EQ(answers[8]["error"]["message"], "Location is not archived");
  EXPECT_EQ(answers[9]["error"]["code"], "locations.codeInvalid");
}

// Price list 1 is the default list that the workspace starts with, and the EUR list created here
// becomes list 2. Prices are written as "id:price", where the id is that of the other side: "2:5"
// on a product means 5 in list 2, while "1:7.25" on a price list means 7.25 for product 1. An
// empty price, as in "1:", removes the entry.
TEST_F(CatalogAppTest, PriceListRulesAndSellingPriceSources) {
  const auto answers = app(lines({
      request("workspace.set-enabled-currencies", {{"codes", {"USD", "EUR"}}}),
      request("price-lists.create", {{"names", {{"en", "Wholesale"}}}, {"currency", "EUR"}}),
      request("products.create", {{"name", "Tea"}, {"sellingPrices", {"2:5"}}}),
      request("products.selling-price", {{"id", 1}}),
      request("products.selling-price", {{"id", 1}, {"priceListId", 2}}),
      request("products.create", {{"name", "Coffee"}, {"defaultSellingPrice", "3.5"}}),
      request("products.selling-price", {{"id", 2}, {"priceListId", 2}}),
      request("price-lists.update", {{"id", 2}, {"prices", {"1:"}}}),
      request("price-lists.update", {{"id", 2}, {"currency", "USD"}}),
      request("price-lists.delete", {{"id", 1}}),
      request("price-lists.update", {{"id", 1}, {"isDefault", false}}),
      request("price-lists.update", {{"id", 2}, {"prices", {"1:-1"}}}),
      request("products.create", {{"name", "Bad"}, {"defaultSellingPrice", "-2"}}),
      request("price-lists.update", {{"id", 2}, {"prices", {"1:7.25"}}}),
      request("products.get", {{"id", 1}}),
      request("price-lists.find-or-create", {{"name", "Retail  Plus"}}),
      request("price-lists.delete", {{"id", 3}}),
      request("price-lists.find-or-create", {{"name", "retail plus"}}),
      request("products.create", {{"name", "Odd"}, {"defaultSellingPrice", "1.00001"}}),
  }));
  ASSERT_EQ(answers.size(), 19u);
  // The list was created without a code, and its sync id is used in that place.
  EXPECT_EQ(answers[1]["ok"]["code"], answers[1]["ok"]["syncId"]);
  // Tea has a price in list 2 alone, so nothing is available from the default list.
  EXPECT_FALSE(answers[2]["ok"]["defaultSellingPriceAvailable"].get<bool>());
  // Without a priceListId the default list is asked. Tea has no price there, and the 5 EUR from
  // list 2 is not offered instead: the fallback goes from a selected list to the default one, not
  // the other way.
  EXPECT_EQ(
      answers[3]["ok"],
      Json::parse(R"({"price":null,"currency":null,"source":"missing","usedFallback":false})"));
  EXPECT_EQ(answers[4]["ok"], Json::parse(R"({"price":"5.0000","currency":"EUR","source":"selected",
                                             "usedFallback":false})"));
  // Coffee has no price in list 2, so the default price is returned in the currency of the default
  // list. A caller that asked for the EUR list must read "currency" and "usedFallback" before
  // using the amount, as 3.5000 here is USD.
  EXPECT_EQ(answers[6]["ok"], Json::parse(R"({"price":"3.5000","currency":"USD","source":"default",
                                             "usedFallback":true})"));
  EXPECT_TRUE(answers[7].contains("ok")) << answers[7];
  // The request before this one removed the list's one price, and the currency is still locked.
  // Clearing prices is therefore not a way to free a list for another currency.
  EXPECT_EQ(answers[8]["error"]["message"], "Price list currency is locked by prices");
  // The workspace must keep a default list. Both ways of losing it are refused, archiving the list
  // here and clearing its isDefault flag in the next answer; another list has to be made the
  // default first.
  EXPECT_EQ(answers[9]["error"]["message"],
            "Choose another default selling price list before archiving this one.");
  EXPECT_EQ(answers[10]["error"]["message"],
            "Choose another default selling price list before removing this default.");
  EXPECT_EQ(answers[11]["error"]["message"],
            "Prices must be positive numbers or zero; leave blank to remove a price.");
  EXPECT_EQ(answers[12]["error"]["message"], "Price must be positive or zero.");
  // One entry is expected although Tea's price in list 2 was set, removed and set again: the
  // refused "1:-1" left nothing behind, and the last accepted value, 7.25, is read back with four
  // decimals.
  const Json& prices = answers[14]["ok"]["sellingPrices"];
  ASSERT_EQ(prices.size(), 1u);
  EXPECT_EQ(prices[0]["price"], "7.2500");
  // The code comes from the name in small letters, with the run of two spaces turned into a single
  // underscore.
  EXPECT_EQ(answers[15]["ok"]["code"], "retail_plus");
  // The archived list keeps "retail_plus": the new list takes its sync id as its code.
  EXPECT_EQ(answers[17]["ok"]["code"], answers[17]["ok"]["syncId"]);
  // List 3 was archived in between, and find-or-create does not return an archived list even
  // though the name matches. It creates a new one with its own id.
  EXPECT_NE(answers[17]["ok"]["id"], answers[15]["ok"]["id"]);
  // Amounts carry four decimals. 1.00001 has five, and it is refused instead of being rounded to
  // 1.0000.
  EXPECT_EQ(answers[18]["error"]["code"], "money.errors.precision_exceeded");
}

// Prices the same cart three times for 2026-03-01 while rates are added in between. With no rate
// the pricing is refused; a rate dated 2026-03-02 changes nothing; a rate dated 2026-02-01 makes
// it work, although it is a month old and stored in the opposite direction.
TEST_F(CatalogAppTest, ForeignPointOfSalePriceNeedsARateOnOrBeforeTheDay) {
  const auto answers = app(lines({
      request("workspace.set-enabled-currencies", {{"codes", {"USD", "EUR"}}}),
      request("price-lists.create", {{"names", {{"en", "Euro"}}}, {"currency", "EUR"}}),
      request("products.create",
              {{"name", "Tea"}, {"sellingUnitId", 1}, {"sellingPrices", {"2:5"}}}),
      request(
          "products.price-cart",
          {{"productIds", {"1"}}, {"priceListId", 2}, {"currency", "USD"}, {"day", "2026-03-01"}}),
      request("exchange-rates.create", {{"rateDate", "2026-03-02"},
                                        {"fromCurrency", "EUR"},
                                        {"toCurrency", "USD"},
                                        {"rate", 1.1}}),
      request(
          "products.price-cart",
          {{"productIds", {"1"}}, {"priceListId", 2}, {"currency", "USD"}, {"day", "2026-03-01"}}),
      request("exchange-rates.create", {{"rateDate", "2026-02-01"},
                                        {"fromCurrency", "USD"},
                                        {"toCurrency", "EUR"},
                                        {"rate", 0.8}}),
      request(
          "products.price-cart",
          {{"productIds", {"1"}}, {"priceListId", 2}, {"currency", "USD"}, {"day", "2026-03-01"}}),
  }));
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_EQ(answers[3]["error"]["code"], "pos.checkout_exchange_rate_required");
  EXPECT_EQ(answers[5]["error"]["code"], "pos.checkout_exchange_rate_required");  // after the day
  // Stored USD → EUR at 0.8: one EUR is 1.25 USD, so 5 EUR is 6.25 USD.
  ASSERT_TRUE(answers[7].contains("ok")) << answers[7];
  // unitPriceMinor counts ten-thousandths, so 6.25 USD is 62500. The number also shows which rate
  // was used: the later EUR to USD rate of 1.1 would have given 5.50 USD, or 55000.
  EXPECT_EQ(answers[7]["ok"][0]["unitPriceMinor"], 62500);
}

// A template combines the chosen values of its attributes into products. prepare lists the
// combinations and commit creates the products; both need the revision that was returned when the
// template was saved, so that nobody creates products from a template that has changed since it
// was opened.
TEST_F(CatalogAppTest, TemplatesLimitCombinationsAndRefuseStaleRevisions) {
  // Value ids run on across the attributes in the order they are created: 1 to 6 for Size, 7 to 12
  // for Colour and 13 to 18 for Fit. The id lists further down depend on this, so an attribute
  // added before these three would shift them.
  const std::vector<std::string> six = {"1", "2", "3", "4", "5", "6"};
  const auto setup = app(lines({
      request("product-attributes.create", {{"name", "Size"}, {"values", six}}),
      request("product-attributes.create", {{"name", "Colour"}, {"values", six}}),
      request("product-attributes.create", {{"name", "Fit"}, {"values", six}}),
      request("product-templates.create",
              {{"name", "Shirt"}, {"sellingUnitId", 1}, {"attributeIds", {"1", "2", "3"}}}),
      request("product-attributes.create", {{"name", "Dup"}, {"values", {"a", "A"}}}),
      request("product-attributes.update",
              {{"id", 1}, {"name", "Size"}, {"values", six}, {"revision", "stale"}}),
  }));
  ASSERT_EQ(setup.size(), 6u);
  // The revision has to be read from the answer, which is why the test needs a second process for
  // the requests that pass it on. The template itself is kept in the workspace between the two
  // runs.
  const std::string revision = setup[3]["ok"]["revision"].get<std::string>();
  // "a" and "A" count as the same value, so distinct means distinct apart from case.
  EXPECT_EQ(setup[4]["error"]["message"], "Enter a name and distinct attribute values.");
  EXPECT_EQ(setup[5]["error"]["message"],
            "This record changed. Reopen it before saving or creating products.");
  // Choosing all 18 values gives 6 x 6 x 6 = 216 combinations, just over the limit of 200.
  Json all = Json::array();
  for (int id = 1; id <= 18; ++id)
    all.push_back(std::to_string(id));
  // The first two values of each attribute: 1 and 2, 7 and 8, 13 and 14. They give 2 x 2 x 2 = 8
  // combinations, which is the size expected from both prepare and commit.
  const Json two = {"1", "2", "7", "8", "13", "14"};
  const auto answers = app(lines({
      request("product-templates.prepare", {{"id", 1}, {"revision", revision}, {"valueIds", all}}),
      request("product-templates.prepare", {{"id", 1}, {"revision", revision}, {"valueIds", two}}),
      request("product-templates.commit", {{"id", 1}, {"revision", revision}, {"valueIds", two}}),
      request("product-templates.commit", {{"id", 1}, {"revision", revision}, {"valueIds", two}}),
      request("product-templates.prepare", {{"id", 1}, {"revision", "old"}, {"valueIds", two}}),
      request("products.list", {{"search", "shirt 2 / 1"}}),
  }));
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0]["error"]["code"], "resources.product-templates.errors.tooMany");
  EXPECT_EQ(answers[0]["error"]["message"], "Choose at most 200 combinations at a time.");
  // prepare names the products without storing them. Had it stored them, the commit that follows
  // would be refused as already created.
  ASSERT_EQ(answers[1]["ok"].size(), 8u);
  EXPECT_EQ(answers[1]["ok"][0]["name"], "Shirt - 1 / 1 / 1");
  EXPECT_EQ(answers[2]["ok"].size(), 8u);
  EXPECT_EQ(answers[2]["ok"][7]["variantLabel"], "2 / 2 / 2");
  // The second commit sends the same revision and values as the first. It is refused because those
  // products exist, so a request sent twice does not double the catalogue.
  EXPECT_EQ(answers[3]["error"]["code"], "resources.product-templates.errors.alreadyCreated");
  EXPECT_EQ(answers[4]["error"]["code"], "resources.product-templates.errors.changed");
  // Every term occurs: a "2" and a "1" among the values (not 1 / 1 / 1, not 2 / 2 / 2).
  EXPECT_EQ(names(answers[5]), (std::vector<std::string>{
                                   "Shirt - 1 / 1 / 2", "Shirt - 1 / 2 / 1", "Shirt - 1 / 2 / 2",
                                   "Shirt - 2 / 1 / 1", "Shirt - 2 / 1 / 2", "Shirt - 2 / 2 / 1"}));
}

// The expected barcode is computed here by the domain function from the product's sync id, so the
// test compares what the command stored with the rule itself and not with a fixed text.
TEST_F(CatalogAppTest, GeneratedBarcodeIsTheIdentityCodeAndFindsTheProduct) {
  const auto answers = app(lines({
      request("products.create", {{"name", "Tea"}}),
      request("products.generate-barcodes", {{"ids", {"1"}}}),
      request("products.get", {{"id", 1}}),
      request("products.generate-barcodes", {{"ids", {"1", "1"}}}),
      request("products.assign-barcodes", {{"barcodes", {"1:ABC"}}}),
  }));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[1]["ok"]["assigned"], 1);
  const std::string barcode = answers[2]["ok"]["barcode"].get<std::string>();
  EXPECT_EQ(barcode, app::productIdentityBarcode(answers[0]["ok"]["syncId"].get<std::string>()));
  // Naming product 1 twice makes the whole selection invalid; the duplicate is not dropped.
  EXPECT_EQ(answers[3]["error"]["code"], "barcodes.invalidSelection");
  // By this point product 1 already has its generated barcode, and the attempt to assign "ABC" is
  // answered as a change in the catalogue instead of replacing it.
  EXPECT_EQ(answers[4]["error"]["code"], "barcodes.catalogChanged");
  // The lookup by barcode trims the blanks around the text and needs the full code. The list
  // search takes a part: substr(3, 5) skips the first three characters, so a search that matched
  // beginnings alone would find nothing.
  const auto found = app(lines({request("products.by-barcode", {{"barcode", " " + barcode + " "}}),
                                request("products.list", {{"search", barcode.substr(3, 5)}})}));
  EXPECT_EQ(found[0]["ok"]["id"], 1);
  EXPECT_EQ(names(found[1]), std::vector<std::string>{"Tea"});
}

// Opening balances are written "currency:amount", with "@rate" added for a foreign currency. A
// positive amount is owed to the business and a negative one is owed by it. Acme becomes party 1
// and Supplier party 2; the refused "Bad" uses up no id, so "Zero" is party 3 in the later
// requests.
TEST_F(CatalogAppTest, PartiesOpenWithABalanceAndShowTheirStatementBalance) {
  const auto answers = app(lines({
      request("workspace.set-enabled-currencies", {{"codes", {"USD", "EUR"}}}),
      request("customers.create", {{"name", "Acme"},
                                   {"openingBalances", {"USD:100"}},
                                   {"openingBalanceDate", "2026-01-01"}}),
      request("vendors.create", {{"name", "Supplier"}, {"openingBalances", {"USD:-40"}}}),
      request("customers.add-opening-balance", {{"id", 1}, {"openingBalances", {"USD:5"}}}),
      request("customers.create", {{"name", "Bad"}, {"openingBalances", {"USD:0"}}}),
      request("customers.list", {{"search", "bad"}}),
      request("customers.create", {{"name", "Zero"}}),
      request("customers.add-opening-balance", {{"id", 3}, {"openingBalances", {"EUR:10@1.5"}}}),
      request("customers.opening-balances", {{"id", 3}}),
      request("customers.ensure-role", {{"id", 2}}),
      request("customers.choices", {{"search", "SUPP"}}),
      request("customers.create", {{"name", "Odd"}, {"openingBalances", {"USD"}}}),
  }));
  ASSERT_EQ(answers.size(), 12u);
  EXPECT_EQ(answers[1]["ok"]["balance"], "100.0000") << answers[1];
  EXPECT_EQ(answers[1]["ok"]["balanceType"], "customer_owes_me");
  EXPECT_FALSE(answers[1]["ok"]["canAddOpeningBalance"].get<bool>());
  // balanceAmount has no sign: -40 is shown as 40.0000, and balanceType tells who owes whom.
  EXPECT_EQ(answers[2]["ok"]["balanceAmount"], "40.0000");
  EXPECT_EQ(answers[2]["ok"]["balanceType"], "i_owe_vendor");
  // Acme was created with an opening balance, so a second one is refused even though
  // canAddOpeningBalance is merely a hint in the answer above.
  EXPECT_EQ(answers[3]["error"]["code"], "resources.opening-balances.errors.opening_exists");
  // "USD:0" is well formed, so it reaches the rule against a zero opening balance. "USD" without a
  // colon, in the last request, fails earlier, when the argument is read, and gets the console's
  // own error code.
  EXPECT_EQ(answers[4]["error"]["code"], "resources.opening-balances.errors.invalid_input");
  EXPECT_TRUE(answers[5]["ok"]["rows"].empty());  // the refused party was not kept
  EXPECT_TRUE(answers[6]["ok"]["canAddOpeningBalance"].get<bool>());
  EXPECT_EQ(answers[7]["ok"]["balance"], "15.0000");
  EXPECT_EQ(answers[7]["ok"]["balances"][0]["balance"], "10.0000");
  ASSERT_EQ(answers[8]["ok"].size(), 1u);
  EXPECT_EQ(answers[8]["ok"][0]["currency"], "EUR");
  EXPECT_TRUE(answers[9]["ok"]["isCustomer"].get<bool>());
  // ensure-role has made the supplier a customer as well. The debt is the same -40, but the
  // wording follows the side that asks: i_owe_vendor before, i_owe_customer here.
  EXPECT_EQ(answers[9]["ok"]["balanceType"], "i_owe_customer");
  EXPECT_EQ(answers[10]["ok"], Json::parse(R"([{"id": 2, "label": "Supplier"}])"));
  EXPECT_EQ(answers[11]["error"]["code"], "console.invalid_argument");
}

TEST_F(CatalogAppTest, BulkCreationTransferLookUpsImagesAndChoices) {
  // A SHA-256 digest has 256 bits and is written as 64 hexadecimal digits. Any digit will do here,
  // since the test creates no image file and set-image receives a description of the image, not
  // its bytes.
  const std::string digest(64, 'c');
  const auto answers = app(lines({
      request("products.create-many",
              {{"products",
                {{{"name", "Tea"}, {"defaultSellingPrice", "2"}, {"barcode", "T-1"}},
                 {{"name", "Sample"}, {"allowSale", false}}}}}),
      request("products.create-many", {{"products", {{{"name", "Bad"}, {"colour", "red"}}}}}),
      request("products.set-image", {{"id", 1},
                                     {"localUri", "file:///images/tea.png"},
                                     {"mimeType", "image/png"},
                                     {"byteSize", 2048},
                                     {"width", 64},
                                     {"height", 64},
                                     {"sha256", digest}}),
      request("products.get", {{"id", 1}}),
      request("products.choices", {{"forSale", true}}),
      request("products.selections", {{"ids", {"2", "1"}}}),
      request("products.update", {{"id", 1}, {"name", "Green tea"}}),
      request("price-lists.default", Json::object()),
      request("locations.resolve", Json::object()),
      request("units.labels", {{"ids", {"1"}}, {"locale", "en"}}),
      request("product-attributes.create", {{"name", "Size"}, {"values", {"S", "M"}}}),
      request("product-attributes.list", Json::object()),
      request("product-templates.list", Json::object()),
      request("products.remove-image", {{"id", 1}}),
  }));
  ASSERT_EQ(answers.size(), 14u);
  EXPECT_EQ(answers[0]["ok"], Json::parse(R"([{"id": 1}, {"id": 2}])"));
  // An unknown field such as "colour" fails the request instead of being ignored, so a misspelt
  // field name cannot lose data unnoticed.
  EXPECT_EQ(answers[1]["error"]["code"], "console.invalid_argument");
  EXPECT_EQ(answers[2]["ok"]["sha256"], digest);
  EXPECT_EQ(answers[3]["ok"]["primaryImage"]["localUri"], "file:///images/tea.png");
  EXPECT_EQ(answers[3]["ok"]["defaultSellingPrice"], "2.0000");
  // "Sample" was created with allowSale false and is left out. The label is still "Tea" because
  // the product is renamed two requests later.
  EXPECT_EQ(answers[4]["ok"], Json::parse(R"([{"id": 1, "label": "Tea", "sku": null,
                                              "barcode": "T-1"}])"));
  ASSERT_EQ(answers[5]["ok"].size(), 2u);
  EXPECT_TRUE(answers[6]["ok"]["trackInventory"].get<bool>());  // kept when not given
  EXPECT_EQ(answers[7]["ok"]["code"], "default");
  // With no arguments the main location, id 1, is chosen.
  EXPECT_EQ(answers[8]["ok"]["locationId"], 1);
  EXPECT_FALSE(answers[9]["ok"][0]["label"].get<std::string>().empty());
  ASSERT_EQ(answers[11]["ok"].size(), 1u);
  EXPECT_EQ(answers[11]["ok"][0]["name"], "Size");
  EXPECT_TRUE(answers[12]["ok"].empty());
  EXPECT_TRUE(answers[13]["ok"]["removed"].get<bool>());

  const std::string syncId = answers[3]["ok"]["syncId"].get<std::string>();
  // The sync id is known only after the first run, so the transfer lookup needs a second one. It
  // drops an unknown sync id without an error, so a caller must compare the answer with what it
  // asked for.
  const auto transfer =
      app(lines({request("products.for-transfer", {{"syncIds", {syncId, "prd-unknown"}}})}));
  ASSERT_EQ(transfer[0]["ok"].size(), 1u);
  EXPECT_EQ(transfer[0]["ok"][0]["name"], "Green tea");
}

// List 1 is the workspace's default and list 2 the EUR list created here. The pickers show labels
// in the requested language, and a customer's own list and currency become the defaults of that
// customer's documents.
TEST_F(CatalogAppTest, PriceListPickersAndPartyDocumentDefaults) {
  const auto answers = app(lines({
      request("workspace.set-enabled-currencies", {{"codes", {"USD", "EUR"}}}),
      request("price-lists.create",
              {{"names", {{"en", "Euro"}, {"ar", "يورو"}}}, {"currency", "EUR"}}),
      request("price-lists.selections", {{"locale", "ar"}}),
      request("price-lists.preferred", Json::object()),
      request("price-lists.by-name", {{"name", "EURO"}}),
      request("price-lists.by-name", {{"name", "Nothing"}}),
      request("customers.create",
              {{"name", "Buyer"}, {"defaultPriceListId", 2}, {"defaultCurrency", "EUR"}}),
      request("customers.document-defaults", {{"id", 1}}),
      request("customers.document-defaults", {{"id", 1}, {"returnCurrency", "USD"}}),
  }));
  ASSERT_EQ(answers.size(), 9u);
  ASSERT_EQ(answers[2]["ok"].size(), 2u);
  EXPECT_EQ(answers[2]["ok"][0]["isDefault"], true);
  EXPECT_EQ(answers[2]["ok"][1]["label"], "يورو");
  EXPECT_EQ(answers[3]["ok"]["priceListId"], 1);
  // "EURO" finds the list named "Euro", so the name is compared without regard to case.
  EXPECT_EQ(answers[4]["ok"]["id"], 2);
  // A name that matches nothing is a successful answer holding null, so callers must test the
  // value and not just look for an error.
  EXPECT_TRUE(answers[5]["ok"].is_null());
  EXPECT_EQ(answers[7]["ok"], Json::parse(R"({"currency": "EUR", "priceListId": 2})"));
  // returnCurrency replaces the customer's currency but leaves the price list alone, so the answer
  // pairs USD with a list kept in EUR.
  EXPECT_EQ(answers[8]["ok"], Json::parse(R"({"currency": "USD", "priceListId": 2})"));
}

}  // namespace
}  // namespace kestrova
