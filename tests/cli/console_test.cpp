// The kestrova executable and its host console, run as a separate process.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "testing/temp_dir.h"

namespace kestrova {
namespace {

// Runs the executable with the given input; returns standard output.
std::string runKestrova(const std::string& arguments, const std::string& input,
                        const testing::TempDir& root) {
  const auto inputFile = root.path() / "input.txt";
  std::ofstream(inputFile) << input;
  const std::string command = "XDG_DATA_HOME='" + (root.path() / "share").string() +
                              "' XDG_STATE_HOME='" + (root.path() / "state").string() + "' '" +
                              KESTROVA_EXECUTABLE + "' " + arguments + " < '" + inputFile.string() +
                              "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return "";
  std::string output;
  std::array<char, 4096> buffer;
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), got);
  pclose(pipe);
  return output;
}

std::vector<Json> lines(const std::string& output) {
  std::vector<Json> result;
  std::istringstream stream(output);
  std::string line;
  while (std::getline(stream, line))
    result.push_back(Json::parse(line));
  return result;
}

TEST(Console, AnswersEachLineInOrderAndSurvivesMalformedLines) {
  testing::TempDir root;
  const std::string input =
      "{\"command\":\"desktop_update_status\"}\n"
      "this is not json\n"
      "\n"
      "[1,2]\n"
      "{\"command\":\"desktop_nope\",\"args\":{}}\n"
      "{\"command\":\"desktop_show_main_window\",\"args\":{}}\n"
      "{\"command\":\"desktop_show_main_window\"}\n"
      "{\"command\":\"desktop_update_status\",\"args\":5}\n";
  const auto answers = lines(runKestrova("host", input, root));
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[0]["ok"]["phase"], "idle");
  EXPECT_EQ(answers[1]["error"].get<std::string>().rfind("Malformed console line: ", 0), 0u);
  EXPECT_EQ(answers[2]["error"], "Malformed console line: expected a JSON object");
  EXPECT_EQ(answers[3]["error"], "Command desktop_nope not found");
  EXPECT_TRUE(answers[4].contains("ok") && answers[4]["ok"].is_null());
  EXPECT_TRUE(answers[5]["ok"].is_null());
  EXPECT_EQ(answers[6]["error"], "Malformed console line: \"args\" must be an object");
}

TEST(Console, VersionAndUsage) {
  testing::TempDir root;
  EXPECT_EQ(runKestrova("--version", "", root).rfind("kestrova ", 0), 0u);
  const std::string usage = runKestrova("", "", root);
  EXPECT_NE(usage.find("Kestrova Business"), std::string::npos);
  EXPECT_NE(usage.find("kestrova host"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
