// 10,000 cheap reads (workspace.settings) through `kestrova app`, a separate process reading JSON
// lines, side by side with the same reads made directly through the database runtime in-process:
// what the console adds (process start, workspace open, line parsing, permission check, answer
// writing) on top of the transactions themselves.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/platform/settings/app_settings.h"
#include "bench/side_by_side.h"
#include "cli/command_line_workspaces.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova;

constexpr int kReads = 10'000;

// Runs `kestrova <arguments>` with input; returns the number of output lines that were
// {"ok": ...}.
int runKestrova(const testing::TempDir& root, const std::string& arguments,
                const std::string& input) {
  const auto inputFile = root.path() / "input.jsonl";
  if (FILE* file = std::fopen(inputFile.c_str(), "w")) {
    std::fwrite(input.data(), 1, input.size(), file);
    std::fclose(file);
  }
  const std::string command =
      std::string("'") + KESTROVA_EXECUTABLE + "' " + arguments + " < '" + inputFile.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("cannot start kestrova");
  int ok = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr)
    ok += std::string(line).rfind("{\"ok\"", 0) == 0 ? 1 : 0;
  pclose(pipe);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = "console_workspace_settings_10000";
  if (!bench::selected(argc, argv, name))
    return 0;
  testing::TempDir root;
  testing::ScopedXdgHome home(root.path());
  setenv("KESTROVA_SECURE_STORAGE", "file", 1);
  const std::string request = "{\"op\":\"workspace.settings\"}\n";
  // The first runs create the workspace, set it up and create its database, which neither side is
  // timed for.
  runKestrova(root, "workspace activate", "");
  if (runKestrova(root, "app", request) != 1)
    throw std::runtime_error("kestrova app did not answer");

  std::string input;
  for (int index = 0; index < kReads; ++index)
    input += request;
  int answered = 0;
  const double ours = bench::timeSeconds([&] { answered = runKestrova(root, "app", input); });
  if (answered != kReads)
    throw std::runtime_error("kestrova app answered " + std::to_string(answered) + " reads");

  cli::CommandLineWorkspaces workspaces(AppPaths::fromEnvironment());
  app::DatabaseRuntime& database = workspaces.pageFor(std::nullopt).database();
  database.withDatabaseTransaction(
      [](app::TransactionContext& context) { return app::getAppSettings(context); });
  const double baseline = bench::timeSeconds([&] {
    for (int index = 0; index < kReads; ++index) {
      database.withDatabaseTransaction(
          [](app::TransactionContext& context) { return app::getAppSettings(context); });
    }
  });
  database.closeDatabase();
  bench::printComparison(name, ours, baseline);
  return 0;
}
