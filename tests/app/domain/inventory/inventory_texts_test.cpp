// The catalogue of inventory texts: one English and one Arabic text per key, and a text for every
// code the inventory module raises, found by reading the module's sources for the codes they hand
// to InventoryAccountingError, inventory_rows::refuse and the production refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_texts.h"

namespace kestrova::app {
namespace {

bool hasArabicLetter(std::string_view text) {
  // UTF-8 lead bytes 0xD8..0xDB start the letters of the Arabic block (U+0600..U+06FF).
  for (unsigned char c : text)
    if (c >= 0xD8 && c <= 0xDB)
      return true;
  return false;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each code the module's sources raise, with the file that raises it. A code is a string literal
// or a file-local constant (kName = "code") as the first argument; production refusals take the
// "manufacturing." prefix their helper adds (the helper's own prefixing is not a code).
std::map<std::string, std::string> raisedCodes() {
  const std::filesystem::path root = KESTROVA_SOURCE_ROOT;
  std::vector<std::filesystem::path> files = {root / "app/console/tables/stock_alerts_table.cpp"};
  for (const auto& entry : std::filesystem::directory_iterator(root / "app/domain/inventory"))
    files.push_back(entry.path());
  const std::regex constant(R"re(constexpr[^=;]*\b(k\w+)\s*=\s*"([^"]*)")re");
  const std::regex raise(
      R"re(\b(InventoryAccountingError|refuse|manufacturingError)\(\s*(?:"([^"]+)"|(k\w+))\s*,)re");
  std::map<std::string, std::string> codes;
  for (const std::filesystem::path& file : files) {
    const std::string source = readFile(file);
    std::map<std::string, std::string> constants;
    for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it)
      constants[(*it)[1]] = (*it)[2];
    for (std::sregex_iterator it(source.begin(), source.end(), raise), end; it != end; ++it) {
      std::string code = (*it)[2];
      if ((*it)[3].matched) {
        const auto found = constants.find((*it)[3]);
        code =
            found == constants.end() ? "<unresolved " + std::string((*it)[3]) + ">" : found->second;
      }
      if ((*it)[1] == "manufacturingError")
        code = "manufacturing." + code;
      codes.emplace(code, file.filename().string());
    }
  }
  return codes;
}

TEST(InventoryTextsTest, EveryKeyHasOneEnglishAndOneArabicText) {
  std::set<std::string_view> keys;
  std::string_view previous;
  for (const InventoryText& text : inventoryTexts()) {
    EXPECT_TRUE(keys.insert(text.key).second) << text.key;
    EXPECT_LT(previous, text.key) << "the catalogue is kept in key order";
    previous = text.key;
    EXPECT_FALSE(text.english.empty()) << text.key;
    EXPECT_FALSE(hasArabicLetter(text.english)) << text.key;
    EXPECT_TRUE(hasArabicLetter(text.arabic)) << text.key;
  }
  EXPECT_EQ(inventoryErrorText("stock_alert_invalid", "ar"),
            "راجع تنبيه المخزون: اختر منتجاً نشطاً يتتبّع المخزون وحداً لا يقل عن صفر.");
  EXPECT_EQ(inventoryErrorText("manufacturing.batchRecipeRequired"), "Select a batch recipe.");
  EXPECT_EQ(inventoryErrorText("nrv_evidence", "en"),
            "Review the net realizable value, original stock costs and any earlier write-down "
            "before posting.");
  EXPECT_EQ(inventoryTextKey("closed_period"), "inventoryExperience.errors.closed_period");
  EXPECT_EQ(inventoryErrorText("no_such_code"), std::nullopt);
}

TEST(InventoryTextsTest, EveryCodeTheModuleRaisesHasBothTexts) {
  const std::map<std::string, std::string> codes = raisedCodes();
  // The reading found the module's refusals (a broken pattern would find nothing to check).
  EXPECT_THAT(codes, ::testing::Contains(::testing::Key("stock_alert_invalid")));
  EXPECT_THAT(codes, ::testing::Contains(::testing::Key("landed_cost_ineligible")));
  EXPECT_THAT(codes, ::testing::Contains(::testing::Key("manufacturing.saleRecipeChanged")));
  for (const auto& [code, file] : codes) {
    EXPECT_TRUE(inventoryErrorText(code, "en").has_value()) << code << " (" << file << ")";
    EXPECT_TRUE(inventoryErrorText(code, "ar").has_value()) << code << " (" << file << ")";
  }
  const InsufficientValuedStockError shortage(7, "Tea");
  EXPECT_TRUE(inventoryErrorText(shortage.code(), "ar").has_value()) << shortage.code();
}

}  // namespace
}  // namespace kestrova::app
