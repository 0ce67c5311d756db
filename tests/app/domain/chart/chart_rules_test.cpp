/*
 * Checks the chart rules that need no database: how localized names are parsed, read, edited and
 * adopted, which actions an account allows, and how account numbers are normalised. The calls take
 * values and return values, so each expectation stands alone. The adoption rule tested here is the
 * one that decides which names survive when a template is installed over existing accounts.
 */
#include <gtest/gtest.h>

#include "app/domain/chart/chart_account.h"
#include "app/domain/chart/chart_account_error.h"
#include "app/domain/chart/localized_names.h"

namespace kestrova::app {
namespace {

TEST(LocalizedNames, ParseKeepsNonBlankTextsUnderNormalisedLocales) {
  // Of four entries one survives: EN-us is cut to en and its text trimmed, while the blank text,
  // the number and the empty locale are dropped.
  EXPECT_EQ(parseLocalizedNamesText(R"({"EN-us":" Cash ","ar":"  ","fr":5,"":"x"})"),
            Json::parse(R"({"en":"Cash"})"));
  // Unreadable JSON does not throw; the English and Arabic fallback arguments are used instead.
  EXPECT_EQ(parseLocalizedNamesText("not json", "Cash", "صندوق"),
            Json::parse(R"({"en":"Cash","ar":"صندوق"})"));
  EXPECT_EQ(parseLocalizedNamesText(R"({"ar":" "})", "Cash"), Json::parse(R"({"en":"Cash"})"));
  EXPECT_EQ(parseLocalizedNames(Json::array()), Json::object());
}

TEST(LocalizedNames, ReadWithTheFallbackOrder) {
  const Json all = Json::parse(R"({"fr":"Caisse","en":"Cash","ar":"الصندوق"})");
  // The region is ignored, so fr-FR finds fr. A locale without a text falls back to Arabic first,
  // then to English.
  EXPECT_EQ(getLocalizedName(all, "fr-FR"), "Caisse");
  EXPECT_EQ(getLocalizedName(all, "de"), "الصندوق");
  EXPECT_EQ(getLocalizedName(Json::parse(R"({"fr":"Caisse","en":"Cash"})"), "de"), "Cash");
  // With neither Arabic nor English, the first non-blank text in written order wins: tr is blank
  // and fr stands before de.
  EXPECT_EQ(getLocalizedName(Json::parse(R"({"tr":" ","fr":"Caisse","de":"Kasse"})"), "es"),
            "Caisse");
  EXPECT_EQ(getLocalizedName(Json::parse(R"({"en":"  "})"), "en"), "");
  const Json renamed = updateLocalizedName(all, "EN", " Till ");
  EXPECT_EQ(renamed["en"], "Till");
  // A blank text removes the language instead of storing an empty name. The input is const and the
  // change is in the returned copy.
  EXPECT_FALSE(updateLocalizedName(all, "fr", " ").contains("fr"));
}

// For each language, a stored text equal to the legacy one gives way to the template's, a
// different text is kept, and a missing one is filled in.
TEST(LocalizedNames, AdoptionUpgradesSeededNamesAndKeepsUserNames) {
  const LocalizedNames templateNames{{"en", "Cash control account"}, {"ar", "حساب مراقبة الصندوق"}};
  const LocalizedNames legacy{{"en", "Cash on hand"}, {"ar", "النقدية في الصندوق"}};
  EXPECT_EQ(adoptedAccountNames(Json::parse(R"({"en":"Cash on hand","ar":"النقدية في الصندوق"})"),
                                templateNames, legacy),
            Json::parse(R"({"en":"Cash control account","ar":"حساب مراقبة الصندوق"})"));
  EXPECT_EQ(adoptedAccountNames(Json::parse(R"({"en":"Main till","ar":"النقدية في الصندوق"})"),
                                templateNames, legacy),
            Json::parse(R"({"en":"Main till","ar":"حساب مراقبة الصندوق"})"));
  EXPECT_EQ(adoptedAccountNames(Json::object(), templateNames, legacy),
            Json::parse(R"({"en":"Cash control account","ar":"حساب مراقبة الصندوق"})"));
}

TEST(ChartAccountRules, ActionsFollowTheAccountsOrigin) {
  ChartAccount custom;
  custom.syncId = "account-1";
  custom.code = "custom:account-1";
  EXPECT_TRUE(chartAccountActions(custom, {}).remove);
  // The second and the third flag each block removal on their own.
  EXPECT_FALSE(chartAccountActions(custom, {false, false, true}).remove);
  EXPECT_FALSE(chartAccountActions(custom, {false, true, false}).remove);
  EXPECT_FALSE(chartAccountActions(custom, {}).addChild);

  // The copy keeps its custom code, yet the template key alone is enough to forbid editing and
  // moving. Being a group is what permits children.
  ChartAccount templateGroup = custom;
  templateGroup.templateKey = "general-trading";
  templateGroup.isGroup = true;
  const ChartAccountActions groupActions = chartAccountActions(templateGroup, {});
  EXPECT_FALSE(groupActions.edit);
  EXPECT_FALSE(groupActions.move);
  EXPECT_TRUE(groupActions.addChild);

  // A ledger tied to a money account can be edited until the first flag is set, but it cannot be
  // moved even with no flags.
  ChartAccount moneyLedger = custom;
  moneyLedger.moneyAccountId = 3;
  EXPECT_TRUE(chartAccountActions(moneyLedger, {}).edit);
  EXPECT_FALSE(chartAccountActions(moneyLedger, {true, false, false}).edit);
  EXPECT_FALSE(chartAccountActions(moneyLedger, {}).move);

  // The sync id prefix makes this account built-in, although its code is custom and it has no
  // template key.
  ChartAccount inventory = custom;
  inventory.syncId = "inventory-account:stock";
  EXPECT_FALSE(chartAccountActions(inventory, {}).edit);
  EXPECT_TRUE(isBuiltInAccount(inventory));
}

TEST(ChartAccountRules, AccountNumbers) {
  EXPECT_EQ(normalizeAccountNumber("  "), std::nullopt);
  EXPECT_EQ(normalizeAccountNumber(" 1101 "), "1101");
  // Arabic-Indic digits become ASCII digits and separators stay as they are.
  EXPECT_EQ(normalizeAccountNumber("\u0661\u0661-\u0660\u0662"), "11-02");
  EXPECT_EQ(normalizeAccountNumber("1.2-3"), "1.2-3");
  EXPECT_EQ(normalizeAccountNumber(std::string(32, '1')), std::string(32, '1'));
  // Separators must stand singly between digits, inner spaces are refused, and 33 digits is one
  // over the limit of 32 accepted above.
  for (const std::string& bad :
       std::vector<std::string>{"1..2", ".1", "1-", "12a", "1 2", std::string(33, '1')}) {
    try {
      normalizeAccountNumber(bad);
      // Reached only when the bad number was accepted; without it such a case would pass
      // unnoticed.
      ADD_FAILURE() << bad;
    } catch (const ChartAccountError& error) {
      EXPECT_EQ(error.codeName(), "numberInvalid");
      EXPECT_STREQ(error.what(), "Chart account: numberInvalid");
      EXPECT_EQ(error.userText(), "Use up to 32 digits, optionally separated by dots or hyphens.");
    }
  }
}

}  // namespace
}  // namespace kestrova::app
