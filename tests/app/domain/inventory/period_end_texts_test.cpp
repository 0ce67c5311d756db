// The catalogue of the texts of opening balances, the opening trial balance and fiscal transfers:
// one English and one Arabic text per key, in key order, and a text for every code those modules
// raise, found by reading their sources.
#include "app/domain/ledger/period_end_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/domain/ledger/fiscal_transfers.h"
#include "app/domain/openings/opening_trial_balance.h"

namespace kestrova::app {
namespace {

bool containsArabicLetter(std::string_view text) {
  // UTF-8 lead bytes 0xD8..0xDB start the letters of the Arabic block (U+0600..U+06FF).
  for (unsigned char c : text)
    if (c >= 0xD8 && c <= 0xDB)
      return true;
  return false;
}

std::string sourceText(const std::string& relative) {
  std::ifstream in(std::filesystem::path(KESTROVA_SOURCE_ROOT) / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PeriodEndTextsTest, EveryKeyHasOneEnglishAndOneArabicText) {
  std::set<std::string_view> keys;
  std::string_view previous;
  for (const PeriodEndText& text : periodEndTexts()) {
    EXPECT_TRUE(keys.insert(text.key).second) << text.key;
    EXPECT_LT(previous, text.key) << "the catalogue is kept in key order";
    previous = text.key;
    EXPECT_FALSE(text.english.empty()) << text.key;
    EXPECT_FALSE(containsArabicLetter(text.english)) << text.key;
    EXPECT_TRUE(containsArabicLetter(text.arabic)) << text.key;
  }
  EXPECT_EQ(periodEndText("resources.opening-balances.errors.legacy_changed", "ar"),
            "الرصيد الافتتاحي المحفوظ وقيده اليومي مختلفان. راجع المصدر قبل المتابعة.");
  EXPECT_EQ(periodEndText("resources.opening-balances.errors.legacy_changed"),
            "The saved opening and its journal entry differ. Review the source before "
            "continuing.");
  EXPECT_EQ(periodEndText("resources.fiscal-transfers.errors.unknown", "ar"),
            "resources.fiscal-transfers.errors.unknown");
}

// Each source, how it raises a code, and the catalogue prefix of its codes.
TEST(PeriodEndTextsTest, EveryRaisedCodeHasItsTexts) {
  struct Source {
    const char* file;
    const char* raise;
    std::string_view prefix;
  };
  const Source sources[] = {
      {"app/domain/openings/party_opening_balance.cpp", R"re(\bfail\(\s*"([^"]+)")re",
       kOpeningBalanceTextPrefix},
      {"app/domain/openings/opening_trial_balance.cpp",
       R"re(OpeningTrialBalanceError\(\s*"([^"]+)")re", kOpeningTrialTextPrefix},
      {"app/domain/ledger/fiscal_transfers.cpp", R"re(FiscalTransferError\(\s*"([^"]+)")re",
       kFiscalTransferTextPrefix},
  };
  for (const Source& source : sources) {
    const std::string text = sourceText(source.file);
    ASSERT_FALSE(text.empty()) << source.file;
    const std::regex raise(source.raise);
    size_t found = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), raise), end; it != end; ++it, ++found)
      EXPECT_NE(findPeriodEndText(std::string(source.prefix) + std::string((*it)[1])), nullptr)
          << source.file << ": " << (*it)[1];
    EXPECT_GT(found, 0u) << source.file;
  }
  // The errors carry the English text of their key.
  EXPECT_STREQ(FiscalTransferError("no_activity").what(),
               "The period has no revenue or expense balances to transfer.");
  EXPECT_STREQ(OpeningTrialBalanceError("opening_exists").what(),
               "The opening journal entry has already been approved.");
}

}  // namespace
}  // namespace kestrova::app
