// The pure parts of the catalogue: search folding and LIKE escaping, location code suggestion,
// the identity barcode and unit price conversion.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/location_code.h"
#include "app/domain/catalog/product_barcodes.h"
#include "app/domain/catalog/search_folding.h"
#include "app/domain/catalog/selling_prices.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

std::string failureCode(const std::function<void()>& work) {
  try {
    work();
  } catch (const CatalogError& error) {
    return error.code().empty() ? error.what() : error.code();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(SearchFolding, StoredAndTypedSpellingsMeet) {
  struct Case {
    const char* stored;
    const char* typed;
  };
  const Case cases[] = {
      {"أحمد", "احمد"},              // hamza above on alef
      {"إبراهيم", "ابراهيم"},        // hamza below
      {"آمنة", "امنه"},              // madda, and taa marbuta read as heh
      {"مدرسة", "مدرسه"},            // taa marbuta
      {"مُحَمَّد", "محمد"},              // diacritics
      {"مصطفى", "مصطفي"},            // alef maqsura
      {"مؤسسة", "موسسه"},            // hamza on waw
      {"شـــاي", "شاي"},             // tatweel
      {"Café CRÈME", "cafe creme"},  // Latin accents and case
      {"ＡＢＣ", "abc"},             // compatibility forms
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldSearchText(c.stored), foldSearchText(c.typed)) << c.stored;
  }
  EXPECT_NE(foldSearchText("احمد"), foldSearchText("محمد"));
}

TEST(SearchFolding, QueriesSplitOnWhiteSpace) {
  EXPECT_EQ(searchTerms("  أحمد \t Café  "), (std::vector<std::string>{"احمد", "cafe"}));
  EXPECT_TRUE(searchTerms(" \n ").empty());
}

TEST(LocationCodes, SuggestionsAndFormat) {
  struct Case {
    const char* name;
    const char* stem;
  };
  const Case stems[] = {
      {"Main Store", "MAIN_STORE"},
      {"  --Back room!! ", "BACK_ROOM"},
      {"Warehouse Number One", "WAREHOUSE_NU"},  // cut to 12
      {"Abcdefghijk lm", "ABCDEFGHIJK"},         // trailing "_" removed after the cut
      {"!!!", "LOC01"},
      {"", "LOC01"},
  };
  for (const Case& c : stems)
    EXPECT_EQ(locationCodeStem(c.name), c.stem) << c.name;
  // Arabic names are transliterated to Latin letters first.
  const std::string arabic = locationCodeStem("المخزن الرئيسي");
  EXPECT_NE(arabic, "LOC01");
  EXPECT_NO_THROW(normalizeLocationCode(arabic)) << arabic;

  EXPECT_EQ(locationCodeCandidate("MAIN_STORE", 0), "MAIN_STORE");
  EXPECT_EQ(locationCodeCandidate("MAIN_STORE", 1), "MAIN_STORE_2");
  EXPECT_EQ(locationCodeCandidate("WAREHOUSE_NU", 1), "WAREHOUSE_2");
  EXPECT_EQ(locationCodeCandidate("ABCDEFGHI_JK", 9), "ABCDEFGHI_10");
  EXPECT_EQ(locationCodeCandidate("ABCDEFGH_JKL", 10), "ABCDEFGH_11");  // "_" before suffix cut
  EXPECT_EQ(failureCode([] { locationCodeCandidate("STEM", 9999999999); }),
            "locations.codeUnavailable");

  EXPECT_EQ(normalizeLocationCode("  main_2 "), "MAIN_2");
  EXPECT_EQ(failureCode([] { normalizeLocationCode("  "); }), "locations.codeRequired");
  for (const char* bad : {"_MAIN", "MAIN-STORE", "ABCDEFGHIJKLM", "مخزن"})
    EXPECT_EQ(failureCode([&] { normalizeLocationCode(bad); }), "locations.codeInvalid") << bad;
}

// The identity code computed independently: sha256sum over the same text, first 16 hex digits
// modulo 10^12.
std::string identityCodeBySha256sum(const std::string& syncId) {
  const std::string command = "printf '%s' 'doviklite:product-barcode:" + syncId + "' | sha256sum";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return "";
  char digest[65] = {};
  const size_t read = fread(digest, 1, 64, pipe);
  pclose(pipe);
  if (read != 64)
    return "";
  const unsigned long long value = std::stoull(std::string(digest, 16), nullptr, 16);
  char code[13];
  std::snprintf(code, sizeof code, "%012llu", value % 1000000000000ULL);
  return code;
}

TEST(ProductBarcodes, IdentityCodeMatchesSha256sum) {
  for (const char* syncId : {"prd-lx2k9c0a-0123456789abcdef01234567", "seed-product", "p"}) {
    const std::string expected = identityCodeBySha256sum(syncId);
    ASSERT_EQ(expected.size(), 12u);
    EXPECT_EQ(productIdentityBarcode(syncId), expected) << syncId;
  }
}

TEST(UnitPrices, ConvertBetweenCurrencies) {
  struct Case {
    const char* price;
    const char* from;
    const char* to;
    const char* fromRate;
    const char* toRate;
    const char* expected;
  };
  const Case cases[] = {
      {"10", "USD", "USD", "1", "1", "10"},                // same currency: unchanged
      {"10", "USD", "SYP", "1", "0.0001", "100000.0000"},  // one SYP is 0.0001 USD
      {"1", "EUR", "USD", "1.08", "1", "1.0800"},
      {"0.3333", "USD", "EUR", "1", "3", "0.1111"},
      {"0.0001", "USD", "EUR", "1", "2", "0.0001"},  // 0.5 units round away from zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        convertUnitPrice(c.price, c.from, c.to, std::string(c.fromRate), std::string(c.toRate)),
        c.expected)
        << c.price << " " << c.from << "->" << c.to;
  }
  // More than four decimals is not a unit price.
  EXPECT_THROW(convertUnitPrice("0.00005", "USD", "EUR", std::string("1"), std::string("2")),
               MoneyError);
  for (const char* rate : {"0", "-1"}) {
    EXPECT_EQ(failureCode([&] {
                convertUnitPrice("5", "USD", "EUR", std::string(rate), std::string("1"));
              }),
              "Missing price exchange rate");
  }
}

}  // namespace
}  // namespace kestrova::app
