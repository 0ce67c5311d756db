#include "tests/cli/kestrova_process.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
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
  std::ofstream(inputFile) << input;
  const std::string command =
      "XDG_DATA_HOME='" + (root.path() / "share").string() + "' XDG_STATE_HOME='" +
      (root.path() / "state").string() + "' KESTROVA_SECURE_STORAGE=file '" + KESTROVA_EXECUTABLE +
      "' " + arguments + " < '" + inputFile.string() + "' 2>'" + errorFile.string() + "'";
  ProcessResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return result;
  std::array<char, 4096> buffer;
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = readFile(errorFile);
  return result;
}

std::vector<Json> jsonLines(const std::string& output) {
  std::vector<Json> result;
  std::istringstream stream(output);
  std::string line;
  while (std::getline(stream, line))
    result.push_back(Json::parse(line));
  return result;
}

}  // namespace kestrova::testing
