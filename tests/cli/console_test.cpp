// The kestrova executable and its host console, run as a separate process.
#include <gtest/gtest.h>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

// Standard output of the executable run with the given input.
std::string outputOf(const std::string& arguments, const std::string& input,
                     const testing::TempDir& root) {
  // Only standard output is passed on; the exit status and error output are dropped.
  return testing::runKestrova(arguments, input, root).out;
}

std::vector<Json> lines(const std::string& output) {
  return testing::jsonLines(output);
}

TEST(Console, AnswersEachLineInOrderAndSurvivesMalformedLines) {
  testing::TempDir root;
  const std::string input = std::string("{\"command\":\"desktop_update_status\"}\n") +
                            "this is not json\n"
                            "\n"
                            "[1,2]\n"
                            "{\"command\":\"desktop_nope\",\"args\":{}}\n"
                            "{\"command\":\"desktop_show_main_window\",\"args\":{}}\n"
                            "{\"command\":\"desktop_show_main_window\"}\n"
                            "{\"command\":\"desktop_update_status\",\"args\":5}\n"
                            "{\"command\":\"desktop_update_status\",\"args\":{\"n\":1e400}}\n"
                            "{\"command\":\"desktop_update_status\",\"args\":{\"n\":" +
                            std::string(150000, '[') + std::string(150000, ']') +
                            "}}\n"
                            "{\"command\":\"desktop_update_status\"}\n";
  const auto answers = lines(outputOf("host", input, root));
  ASSERT_EQ(answers.size(), 10u);
  EXPECT_EQ(answers[0]["ok"]["phase"], "idle");
  EXPECT_EQ(answers[1]["error"].get<std::string>().rfind("Malformed console line: ", 0), 0u);
  EXPECT_EQ(answers[2]["error"], "Malformed console line: expected a JSON object");
  EXPECT_EQ(answers[3]["error"], "Command desktop_nope not found");
  EXPECT_TRUE(answers[4].contains("ok") && answers[4]["ok"].is_null());
  EXPECT_TRUE(answers[5]["ok"].is_null());
  EXPECT_EQ(answers[6]["error"], "Malformed console line: \"args\" must be an object");
  EXPECT_NE(answers[7]["error"].get<std::string>().find("number overflow"), std::string::npos);
  EXPECT_EQ(answers[8]["error"],
            "Malformed console line: arrays and objects nest deeper than 512 levels");
  EXPECT_EQ(answers[9]["ok"]["phase"], "idle");
}

TEST(Console, VersionAndUsage) {
  testing::TempDir root;
  EXPECT_EQ(outputOf("--version", "", root).rfind("kestrova ", 0), 0u);
  // Running without arguments prints the usage text to standard output.
  const std::string usage = outputOf("", "", root);
  EXPECT_NE(usage.find("Kestrova Business"), std::string::npos);
  EXPECT_NE(usage.find("kestrova host"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
