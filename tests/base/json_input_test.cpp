#include "base/json_input.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova {
namespace {

std::string nested(std::size_t levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (std::size_t level = 0; level < levels; ++level)
    text += open;
  text += inner;
  for (std::size_t level = 0; level < levels; ++level)
    text += close;
  return text;
}

TEST(JsonInput, AcceptsNestingUpToTheLimitAndRefusesDeeper) {
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;  // part of the error text, or nullptr when the text is accepted
  };
  const char* tooDeep = "arrays and objects nest deeper than 512 levels";
  const Case cases[] = {
      {"arrays at the limit", nested(kMaxJsonNesting, "[", "1", "]"), nullptr},
      {"objects at the limit", nested(kMaxJsonNesting, "{\"a\":", "1", "}"), nullptr},
      {"one array too many", nested(kMaxJsonNesting + 1, "[", "", "]"), tooDeep},
      {"one object too many", nested(kMaxJsonNesting + 1, "{\"a\":", "{}", "}"), tooDeep},
      {"mixed, too deep", nested(kMaxJsonNesting / 2 + 1, "{\"a\":[", "", "]}"), tooDeep},
      {"deep inside a member", "{\"ok\":1,\"deep\":" + nested(150000, "[", "", "]") + "}", tooDeep},
      {"deep and unclosed", nested(150000, "[", "", ""), "unexpected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal == nullptr) {
      EXPECT_EQ(parseJsonInput(c.text).dump(), c.text);
    } else {
      try {
        parseJsonInput(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const JsonInputError& error) {
        EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
      }
    }
    EXPECT_EQ(parseJsonInputOrDiscarded(c.text).is_discarded(), c.refusal != nullptr);
  }
}

TEST(JsonInput, RefusesEveryKindOfMalformedTextWithOneError) {
  struct Case {
    const char* text;
    const char* reason;  // part of the error text
  };
  const Case cases[] = {
      {"", "unexpected end of input"},        {"not json", "syntax error"},
      {"{\"a\":1} trailing", "syntax error"}, {"[1e400]", "number overflow"},
      {"-1e400", "number overflow"},          {"\"\\ud800\"", "surrogate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseJsonInput(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonInputError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
    EXPECT_TRUE(parseJsonInputOrDiscarded(c.text).is_discarded());
  }
  // Ordinary values come through whole, members in their order.
  EXPECT_EQ(parseJsonInput(R"({"b":[1,2.5,"x",null],"a":{"c":true}})").dump(),
            R"({"b":[1,2.5,"x",null],"a":{"c":true}})");
  EXPECT_EQ(parseJsonInput("1e308").get<double>(), 1e308);
}

}  // namespace
}  // namespace kestrova
