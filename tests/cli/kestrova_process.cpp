/*
 * Runs the executable through the shell and collects its exit status and both output streams.
 * Input and standard error pass through files under the test's root, while standard output comes
 * from the shell helper. Each run overwrites those files.
 */
#include "tests/cli/kestrova_process.h"

#include "testing/shell_command.h"

#include <fstream>
#include <sstream>

namespace kestrova::testing {
namespace {

std::string readFile(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

}  // namespace

ProcessResult runKestrova(const std::string& arguments, const std::string& input,
                          const TempDir& root) {
  const auto inputFile = root.path() / "input.txt";
  const auto errorFile = root.path() / "stderr.txt";
  // The temporary stream closes at the end of this statement, so the input is on disk before the
  // command starts.
  std::ofstream(inputFile) << input;
  const std::string command =
      "XDG_DATA_HOME='" + (root.path() / "share").string() + "' XDG_STATE_HOME='" +
      (root.path() / "state").string() + "' KESTROVA_SECURE_STORAGE=file '" + KESTROVA_EXECUTABLE +
      "' " + arguments + " < '" + inputFile.string() + "' 2>'" + errorFile.string() + "'";
  const CommandResult ran = runShellCommand(command);
  ProcessResult result;
  result.status = ran.status;
  result.out = ran.out;
  result.err = readFile(errorFile);
  return result;
}

}  // namespace kestrova::testing
