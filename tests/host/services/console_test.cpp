// The services through `kestrova host`, as a script would use them.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace kestrova {
namespace {

// Runs the built executable once with a batch of JSON lines as its standard input and returns the
// JSON lines it prints. The variables in front of the command select file-based secure storage and
// place the data and state folders under the test's root. Error output is discarded. Answers carry
// no name here, so the test matches them to commands by position.
std::vector<Json> runConsole(const testing::TempDir& root, const std::string& input) {
  const auto inputFile = root.path() / "input.jsonl";
  std::ofstream(inputFile) << input;
  const std::string command = "KESTROVA_SECURE_STORAGE=file XDG_DATA_HOME='" +
                              (root.path() / "share").string() + "' XDG_STATE_HOME='" +
                              (root.path() / "state").string() + "' '" + KESTROVA_EXECUTABLE +
                              "' host < '" + inputFile.string() + "' 2>/dev/null";
  return testing::jsonLines(testing::runShellCommand(command).out);
}

TEST(ServicesConsole, SecureStorageFilesAndPrintingAnswerOnTheConsole) {
  testing::TempDir root;
  const std::string saved = (root.path() / "saved.csv").string();
  // The dialog field supplies the path a user would have chosen, so no window is needed.
  Json save = {{"command", "desktop_save_text_file"},
               {"args", {{"request", {{"suggestedFileName", "a.csv"}, {"contents", "x,y\n"}}}}},
               {"dialog", saved}};
  // Picks the file the preceding command has just saved, so the two must stay in this order.
  Json pick = {
      {"command", "desktop_pick_file"}, {"args", {{"request", Json::object()}}}, {"dialog", saved}};
  const std::string input =
      R"({"command":"desktop_secure_storage_set","args":{"request":{"key":"token.account.1","value":"t"}}})"
      "\n"
      R"({"command":"desktop_secure_storage_get","args":{"request":{"key":"token.account.1"}}})"
      "\n" +
      save.dump() + "\n" + pick.dump() + "\n" +
      R"({"command":"desktop_print_document","args":{"width":80,"height":200}})"
      "\n"
      R"({"command":"desktop_http_request","args":{"request":{"method":"GET","url":"ftp://x"}}})"
      "\n";
  const auto answers = runConsole(root, input);
  // Stops here on a wrong count, since the checks below index into the list.
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_TRUE(answers[0]["ok"].is_null());
  EXPECT_EQ(answers[1]["ok"]["value"], "t");
  EXPECT_EQ(answers[2]["ok"]["path"], saved);
  EXPECT_EQ(answers[3]["ok"]["text"], "x,y\n");
  EXPECT_EQ(answers[3]["ok"]["mimeType"], "text/csv");
  // Printing reports false as a successful result, not as an error.
  EXPECT_EQ(answers[4]["ok"], false);
  EXPECT_EQ(answers[5]["error"], "Desktop HTTP bridge only supports http and https URLs.");
}

}  // namespace
}  // namespace kestrova
