// One host process per data folder; hosts of one process may follow each other on it.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "tests/host/database/database_fixture.h"

namespace kestrova::host {
namespace {

// Checks that a data folder serves one process at a time, by running the host executable as a
// child while the fixture's own host still holds the same folder. The child reads its commands
// from a file, and its exit code and merged output come back in a ProcessResult. Destroying the
// fixture's host is what frees the folder, so both tests reset it before the next claimant starts.
struct ProcessResult {
  // Stays -1 when the child could not be started or did not exit normally, so it cannot pass for a
  // real exit code.
  int exitCode = -1;
  std::string output;
};

// Runs `kestrova host` on the data folders under root with the given console input.
ProcessResult runConsole(const std::filesystem::path& root, const std::string& input) {
  const auto inputFile = root / "console-input.txt";
  std::ofstream(inputFile) << input;
  const std::string command = "XDG_DATA_HOME='" + (root / "share").string() + "' XDG_STATE_HOME='" +
                              (root / "state").string() + "' '" + KESTROVA_EXECUTABLE +
                              "' host < '" + inputFile.string() + "' 2>&1";
  ProcessResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return result;
  std::array<char, 4096> buffer;
  size_t got = 0;
  // Reads to end of file before pclose, so the child is not cut off by a closed pipe while it
  // still writes.
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), got);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

using FolderLockTest = DatabaseFixture;

TEST_F(FolderLockTest, ASecondProcessOnTheSameFolderStopsAtStart) {
  const std::filesystem::path folder = dataFolder();  // kept: the host goes away below
  open("a.db");
  exec("a.db", "CREATE TABLE t (x)");
  const ProcessResult second =
      runConsole(root.path(),
                 R"({"command":"desktop_sqlite_reset","args":{"request":{"databaseName":"a.db"}}})"
                 "\n");
  EXPECT_EQ(second.exitCode, 1);
  // The message has to name this test process, because the fixture's host runs inside it and holds
  // the folder.
  EXPECT_NE(second.output.find("Desktop data folder is in use by another process: " +
                               std::filesystem::weakly_canonical(folder).string() + " (process " +
                               std::to_string(getpid()) + ")."),
            std::string::npos)
      << second.output;
  EXPECT_TRUE(std::filesystem::exists(folder / "a.db"));
  EXPECT_TRUE(std::filesystem::exists(folder / "a.db-wal")) << "the live log was left alone";

  // Once this host is gone the folder is free for the other process.
  host.reset();
  const ProcessResult later = runConsole(
      root.path(), R"({"command":"desktop_sqlite_open","args":{"request":{"databaseName":"a.db"}}})"
                   "\n");
  EXPECT_EQ(later.exitCode, 0) << later.output;
  EXPECT_EQ(later.output, "{\"ok\":" + Json((folder / "a.db").string()).dump() + "}\n");
}

TEST_F(FolderLockTest, HostsOfOneProcessFollowEachOtherOnOneFolder) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  for (int round = 0; round < 3; ++round) {
    // The old host must be gone before the new one is built; a plain assignment would construct
    // the second while the first still holds the folder.
    host.reset();
    HostEnvironment environment = HostEnvironment::headlessUnder(root.path());
    host = std::make_unique<Host>(std::move(environment));
    open("a.db");
    run("a.db", "INSERT INTO t VALUES (?)", {round});
  }
  // One row from the setup plus one for each of rounds 0, 1 and 2 makes 4.
  EXPECT_EQ(query("a.db", "SELECT COUNT(*) AS n FROM t").dump(), R"([{"n":4}])");
}

}  // namespace
}  // namespace kestrova::host
