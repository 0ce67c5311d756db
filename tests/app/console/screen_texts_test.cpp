// The presentation of every console table: each label key it names (resources, fields, rows of
// lines, choices, actions and the operations' arguments) and each key the screens' scripts name
// has its English and Arabic text in the catalogues, and so does each printing code of the host;
// nothing internal is shown to a person.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/console/tables/tables.h"

namespace kestrova::app {
namespace {

const std::string kWebDir = KESTROVA_WEB_DIR;

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json catalogue(const std::string& language) {
  return Json::parse(readWhole(kWebDir + "/texts/" + language + ".json"));
}

void collectDescribed(const Json& field, std::set<std::string>& keys) {
  keys.insert(field.at("labelKey").get<std::string>());
  if (field.contains("choiceLabelKeys")) {
    for (const auto& [value, key] : field["choiceLabelKeys"].items())
      keys.insert(key.get<std::string>());
  }
  if (field.contains("lineFields")) {
    for (const Json& child : field["lineFields"])
      collectDescribed(child, keys);
  }
}

// Every key the console's definitions name, as the screens read them from console.describe.
std::set<std::string> definitionKeys() {
  const OperationRegistry registry = standardOperations();
  std::set<std::string> keys;
  for (const std::string& key : registry.resourceKeys()) {
    const Json described = *registry.describe(key);
    keys.insert(described.at("labelKey").get<std::string>());
    for (const Json& field : described["fields"])
      collectDescribed(field, keys);
    for (const Json& action : described["actionDetails"])
      keys.insert(action.at("labelKey").get<std::string>());
    for (const Json& operation : described["operations"]) {
      for (const Json& argument : operation["arguments"])
        collectDescribed(argument, keys);
    }
  }
  return keys;
}

// The literal keys of t('...') and K.t('...') in the screens' scripts.
std::set<std::string> scriptKeys() {
  std::set<std::string> keys;
  const std::regex call(R"(\bt\('([A-Za-z0-9_.-]*[A-Za-z0-9_-])'\s*[,)])");
  for (const char* script :
       {"app.js", "screens.js", "routes.js", "i18n.js", "bridge.js", "documents.js", "reports.js",
        "components.js", "payments.js", "till_returns.js", "printers.js", "openings.js"}) {
    std::ifstream probe(kWebDir + "/" + script);
    if (!probe.good())
      continue;
    const std::string text = readWhole(kWebDir + "/" + script);
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
      keys.insert((*it)[1].str());
  }
  return keys;
}

std::vector<std::string> missingIn(const Json& texts, const std::set<std::string>& keys) {
  std::vector<std::string> missing;
  for (const std::string& key : keys) {
    if (!texts.contains(key) || !texts[key].is_string() || texts[key].get<std::string>().empty())
      missing.push_back(key);
  }
  return missing;
}

TEST(ScreenTexts, EveryKeyHasItsEnglishAndArabicText) {
  const Json english = catalogue("en");
  const Json arabic = catalogue("ar");
  const std::set<std::string> definitions = definitionKeys();
  const std::set<std::string> scripts = scriptKeys();
  ASSERT_TRUE(definitions.count("resource.invoices") && definitions.count("choice.cash") &&
              definitions.count("action.submit") && definitions.count("field.unitPrice"));
  ASSERT_TRUE(scripts.count("common.save"));
  for (const auto& [name, keys] : {std::pair{"definitions", definitions}, {"scripts", scripts}}) {
    EXPECT_EQ(missingIn(english, keys), std::vector<std::string>{}) << name << ": English";
    EXPECT_EQ(missingIn(arabic, keys), std::vector<std::string>{}) << name << ": Arabic";
  }
  // The two catalogues hold the same keys, so neither language falls back to the other.
  std::set<std::string> englishKeys, arabicKeys;
  for (const auto& [key, text] : english.items())
    englishKeys.insert(key);
  for (const auto& [key, text] : arabic.items())
    arabicKeys.insert(key);
  EXPECT_EQ(missingIn(arabic, englishKeys), std::vector<std::string>{});
  EXPECT_EQ(missingIn(english, arabicKeys), std::vector<std::string>{});
}

// The host's printing commands reject with a bare code ("printing.queue_timeout"): the screens show
// the catalogues' text of every code the host declares, in both languages.
TEST(ScreenTexts, EveryHostPrintingCodeHasItsText) {
  const std::string declared =
      readWhole(std::string(KESTROVA_SOURCE_ROOT) + "/host/printing/printing_error.h");
  const std::regex code(R"re(constexpr const char\* k\w+ = "([a-z_]+)";)re");
  std::set<std::string> keys;
  for (std::sregex_iterator it(declared.begin(), declared.end(), code), end; it != end; ++it)
    keys.insert("printerError." + (*it)[1].str());
  ASSERT_TRUE(keys.count("printerError.queue_timeout") && keys.count("printerError.expired"));
  EXPECT_EQ(missingIn(catalogue("en"), keys), std::vector<std::string>{});
  EXPECT_EQ(missingIn(catalogue("ar"), keys), std::vector<std::string>{});
}

// Ids and sync ids are never shown to a person, and list columns, names and money currencies
// point at fields a person sees.
TEST(ScreenTexts, NothingInternalReachesAPerson) {
  const OperationRegistry registry = standardOperations();
  for (const std::string& key : registry.resourceKeys()) {
    const Json described = *registry.describe(key);
    for (const Json& field : described["fields"]) {
      const std::string name = field["name"];
      const bool internalName = name == "id" || name == "syncId" ||
                                (name.size() > 6 && name.ends_with("SyncId") && field["readOnly"]);
      if (internalName) {
        EXPECT_EQ(field["display"], "internal") << key << "." << name;
        EXPECT_FALSE(field["inRecord"].get<bool>()) << key << "." << name;
      }
      if (field["kind"] == "integer" && name.ends_with("status")) {
        EXPECT_EQ(field["display"], "status") << key << "." << name << " shows a code";
      }
    }
    for (const Json& column : described["listColumns"]) {
      for (const Json& field : described["fields"]) {
        if (field["name"] == column) {
          EXPECT_NE(field["display"], "internal") << key << " lists " << column;
        }
      }
    }
  }
}

// What describe prints for each presentation kind.
TEST(ScreenTexts, DescribesEachPresentation) {
  struct Case {
    FieldDefinition field;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {moneyMinor(readOnly(field("total", FieldKind::Integer)), "currency"),
       R"({"name":"total","kind":"integer","required":false,"readOnly":true,"display":"money",
           "labelKey":"field.total","inForm":false,"inRecord":true,"currencyField":"currency",
           "minorUnits":true})"},
      {withDefault(field("trackInventory", FieldKind::Boolean), true),
       R"({"name":"trackInventory","kind":"boolean","required":false,"readOnly":false,
           "display":"flag","labelKey":"field.trackInventory","inForm":true,"inRecord":true,
           "default":true})"},
      {status(readOnly(field("docstatus", FieldKind::Integer)), {"draft", "submitted"}),
       R"({"name":"docstatus","kind":"integer","required":false,"readOnly":true,"display":"status",
           "labelKey":"field.docstatus","inForm":false,"inRecord":true,
           "choices":["draft","submitted"],
           "choiceLabelKeys":{"draft":"choice.draft","submitted":"choice.submitted"}})"},
      {fromRow(lines(field("items", FieldKind::Records), {quantity(field("qty", FieldKind::Text))}),
               "rows"),
       R"({"name":"items","kind":"records","required":false,"readOnly":false,"display":"lines",
           "labelKey":"field.items","inForm":true,"inRecord":true,
           "lineFields":[{"name":"qty","kind":"text","required":false,"readOnly":false,
             "display":"quantity","labelKey":"field.qty","inForm":true,"inRecord":true}],
           "rowKey":"rows"})"},
      {internal(readOnly(field("syncId", FieldKind::Text))),
       R"({"name":"syncId","kind":"text","required":false,"readOnly":true,"display":"internal",
           "labelKey":"field.syncId","inForm":false,"inRecord":false})"},
      {labelled(recordOnly(field("prices", FieldKind::TextList)), "field.sellingPrices"),
       R"({"name":"prices","kind":"text-list","required":false,"readOnly":false,
           "display":"text-list","labelKey":"field.sellingPrices","inForm":false,
           "inRecord":true})"},
  };
  for (const Case& row : cases)
    EXPECT_EQ(describeField(row.field), Json::parse(row.expected)) << row.field.name;
}

}  // namespace
}  // namespace kestrova::app
