/*
 * Holds canonicalJson and formatJsNumber to the text JavaScript gives for numbers, string escapes
 * and key order. Two tests replay pairs from a vector file, which each of them loads for itself;
 * the others spell out their cases, among them values that must be refused.
 */
#include "base/canonical_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "base/js_number.h"

namespace kestrova {
namespace {

// The macro must expand to a string literal, as it is joined to the file name at compile time. A
// file that cannot be opened leaves the text empty, and parsing it throws.
Json loadVectors() {
  std::ifstream file(KESTROVA_TEST_DATA_DIR "/canonical_vectors.json");
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(text.str());
}

// Passing the bits as hex avoids any decimal rounding on the way in: 3ff0000000000000 is exactly
// 1.0.
double fromBits(const std::string& hex) {
  return std::bit_cast<double>(std::stoull(hex, nullptr, 16));
}

TEST(CanonicalJson, NumbersMatchJavaScript) {
  const Json vectors = loadVectors();
  // A minimum size keeps a short or empty list from passing without testing anything.
  ASSERT_GT(vectors["numbers"].size(), 3000u);
  for (const auto& entry : vectors["numbers"]) {
    const double value = fromBits(entry[0].get<std::string>());
    EXPECT_EQ(formatJsNumber(value), entry[1].get<std::string>()) << entry[0];
    EXPECT_EQ(canonicalJson(Json(value)), entry[2].get<std::string>()) << entry[0];
  }
}

TEST(CanonicalJson, ObjectsMatchJavaScriptSortedStringify) {
  const Json vectors = loadVectors();
  ASSERT_GT(vectors["objects"].size(), 100u);
  for (const auto& entry : vectors["objects"]) {
    EXPECT_EQ(canonicalJson(Json::parse(entry[0].get<std::string>())), entry[1].get<std::string>());
  }
}

TEST(CanonicalJson, KeysSortByUtf16CodeUnits) {
  Json value = Json::object();
  value["\xEF\xBC\x81"] = 1;      // U+FF01
  value["\xF0\x9F\x98\x80"] = 2;  // U+1F600, a surrogate pair in UTF-16
  value["a"] = 3;
  value["B"] = 4;
  // The emoji becomes D83D DE00, and D83D is below FF01, so it comes first although its code point
  // and its UTF-8 bytes are higher.
  EXPECT_EQ(canonicalJson(value), "{\"B\":4,\"a\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBC\x81\":1}");
}

TEST(CanonicalJson, LargeObjectsKeepEachMemberWithItsValue) {
  // Inserted in an order unrelated to the sorted one; ASCII keys sort as bytes.
  Json value = Json::object();
  std::map<std::string, int> sorted;
  // 7919 shares no factor with 5000, so the 5000 keys are all different and no value is
  // overwritten: i = 1 gives k2919, i = 2 gives k838.
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "k" + std::to_string((i * 7919) % 5000);
    value[key] = i;
    sorted[key] = i;
  }
  std::string expected = "{";
  for (const auto& [key, number] : sorted)
    expected += (expected.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(number);
  expected += "}";
  EXPECT_EQ(canonicalJson(value), expected);
  // A second pass through nlohmann's default type, which stores keys sorted, shows that the result
  // does not depend on the container's order.
  EXPECT_EQ(canonicalJson(nlohmann::json::parse(value.dump())), expected);
}

TEST(CanonicalJson, NamedNumbers) {
  // JavaScript switches to exponents below 0.000001 and from 1e21 up; both sides of the lower
  // limit are here. Negative zero loses its sign.
  const std::vector<std::pair<double, std::string>> cases = {{1, "1"},
                                                             {1000, "1000"},
                                                             {0.1, "0.1"},
                                                             {1e-7, "1e-7"},
                                                             {0.000001, "0.000001"},
                                                             {1e21, "1e+21"},
                                                             {-0.0, "0"},
                                                             {0.1 + 0.2, "0.30000000000000004"},
                                                             {5e-324, "5e-324"}};
  for (const auto& [value, text] : cases)
    EXPECT_EQ(canonicalJson(Json(value)), text) << text;
  // Integers held as integers print like JavaScript's doubles too.
  EXPECT_EQ(canonicalJson(Json(int64_t{9007199254740993})), "9007199254740992");
  // 2^64 - 1 rounds to the double 2^64, whose shortest digits are padded with zeros. Above, 2^53 +
  // 1 falls back to 2^53.
  EXPECT_EQ(canonicalJson(Json(uint64_t{18446744073709551615u})), "18446744073709552000");
  EXPECT_EQ(canonicalJson(Json(int64_t{-42})), "-42");
}

TEST(CanonicalJson, StringEscapesFollowJsonStringify) {
  EXPECT_EQ(canonicalJson(Json(std::string("a\"b\\c\b\f\n\r\t\x01\x1f", 12))),
            "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\"");
  // The explicit length keeps the zero byte; without it the string would be empty.
  EXPECT_EQ(canonicalJson(Json(std::string("\0", 1))), "\"\\u0000\"");
  EXPECT_EQ(canonicalJson(Json("\xED\xA0\x80")), "\"\\ud800\"");       // lone surrogate
  EXPECT_EQ(canonicalJson(Json("\xE2\x80\xA8")), "\"\xE2\x80\xA8\"");  // U+2028 as is
  EXPECT_EQ(canonicalJson(Json("/<>&\x7f")), "\"/<>&\x7f\"");
}

TEST(CanonicalJson, RefusesWhatJavaScriptCannotRoundTrip) {
  EXPECT_THROW(canonicalJson(Json(std::numeric_limits<double>::quiet_NaN())), CanonicalJsonError);
  EXPECT_THROW(canonicalJson(Json(std::numeric_limits<double>::infinity())), CanonicalJsonError);
  Json nested = Json::object();
  // The check has to reach nested values too, not just the top one.
  nested["x"] = Json::array({1, -std::numeric_limits<double>::infinity()});
  EXPECT_THROW(canonicalJson(nested), CanonicalJsonError);
  EXPECT_THROW(canonicalJson(Json("\xC3")), CanonicalJsonError);  // truncated UTF-8
}

TEST(CanonicalJson, NoWhiteSpaceAndNestedSorting) {
  const Json value = Json::parse(R"({"z":[{"b":1,"a":[true,false,null]}],"a":{"d":"x","c":2.5}})");
  EXPECT_EQ(canonicalJson(value), R"({"a":{"c":2.5,"d":"x"},"z":[{"a":[true,false,null],"b":1}]})");
}

}  // namespace
}  // namespace kestrova
