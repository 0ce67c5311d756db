// The kestrova host process: one per data folder, and every database command reachable from its
// console (dialogs answered by the lines' "dialog"). Hosts of one process may follow each other on
// one folder.
#include <fstream>

#include "testing/shell_command.h"
#include "tests/host/database/database_fixture.h"

namespace kestrova::host {
namespace {

struct ProcessResult {
  int exitCode = -1;
  std::string output;
};

// Runs `kestrova host` on the data folders under root with the given console input.
ProcessResult runConsole(const std::filesystem::path& root, const std::string& input) {
  const auto inputFile = root / "console-input.txt";
  std::ofstream(inputFile) << input;
  // The usual mask of a session (readable by everyone): the host must not depend on it.
  const std::string command = "umask 022; XDG_DATA_HOME='" + (root / "share").string() +
                              "' XDG_STATE_HOME='" + (root / "state").string() + "' '" +
                              KESTROVA_EXECUTABLE + "' host < '" + inputFile.string() + "' 2>&1";
  const testing::CommandResult ran = testing::runShellCommand(command);
  ProcessResult result;
  result.exitCode = ran.status;
  result.output = ran.out;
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
    host.reset();
    HostEnvironment environment = HostEnvironment::headlessUnder(root.path());
    host = std::make_unique<Host>(std::move(environment));
    open("a.db");
    run("a.db", "INSERT INTO t VALUES (?)", {round});
  }
  EXPECT_EQ(query("a.db", "SELECT COUNT(*) AS n FROM t").dump(), R"([{"n":4}])");
}

TEST_F(FolderLockTest, ClaimingTheFolderRemovesOnlyTheHostsOwnCrashLeftovers) {
  std::filesystem::create_directories(dataFolder() / "secure-storage");
  const auto write = [&](const std::filesystem::path& path) { std::ofstream(path) << "bytes"; };
  write(dataFolder() / "shop.db");
  write(root.path() / "outside.txt");
  // Crash leftovers of the host: copies being written, and the second name a replacement made.
  const std::vector<std::string> leftovers = {
      ".shop.db.0123456789ab.tmp", ".import-2-shop.db.a1b2c3d4e5f6.tmp", "import-1-shop.previous"};
  for (const auto& name : {leftovers[0], leftovers[1]})
    write(dataFolder() / name);
  std::filesystem::create_hard_link(dataFolder() / "shop.db", dataFolder() / leftovers[2]);
  // Everything else stays: other names, other folders, links, and a preserved file that is no
  // second name of a database (it may be the only copy a failed replacement kept).
  const std::vector<std::string> others = {".shop.db.0123456789AB.tmp",
                                           ".shop.db.tmp",
                                           "shop.db.0123456789ab.tmp",
                                           ".shop.db.0123456789abc.tmp",
                                           "import-3-gone.previous",
                                           "notes.tmp",
                                           "secure-storage/.item.0123456789ab.tmp"};
  for (const auto& name : others)
    write(dataFolder() / name);
  std::filesystem::create_hard_link(dataFolder() / "shop.db", dataFolder() / "shop.previous");
  std::filesystem::create_symlink(root.path() / "outside.txt",
                                  dataFolder() / ".link.0123456789ab.tmp");

  open("a.db");  // the first database command claims the folder
  for (const auto& name : leftovers)
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / name)) << name;
  for (const auto& name : others)
    EXPECT_TRUE(std::filesystem::exists(dataFolder() / name)) << name;
  for (const auto& name : {"shop.db", "shop.previous", ".link.0123456789ab.tmp"})
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dataFolder() / name)))
        << name;
  EXPECT_TRUE(std::filesystem::exists(root.path() / "outside.txt"));

  // Only the claim sweeps: a scratch file of a running host is left alone.
  write(dataFolder() / leftovers[0]);
  open("b.db");
  EXPECT_TRUE(std::filesystem::exists(dataFolder() / leftovers[0]));
}

TEST(ConsoleSession, RestoresABackupThroughTheConsole) {
  testing::TempDir root;
  const auto backup = root.path() / "backup.db";
  const auto request = [](const Json& record) { return Json{{"request", record}}; };
  const auto line = [](const std::string& command, const Json& args, const Json& dialog = Json()) {
    Json value = {{"command", command}, {"args", args}};
    if (dialog.is_string())
      value["dialog"] = dialog;
    return value.dump() + "\n";
  };
  const Json main = {{"databaseName", "main.db"}};
  const Json staging = {{"databaseName", "import-1-main.db"}};
  std::string input;
  input += line("desktop_sqlite_open", request(main));
  input +=
      line("desktop_sqlite_exec",
           request(DatabaseFixture::with(main, {{"statement",
                                                 "CREATE TABLE app_settings (v TEXT); "
                                                 "INSERT INTO app_settings VALUES ('saved')"}})));
  input +=
      line("desktop_sqlite_export_backup",
           request(DatabaseFixture::with(main, {{"suggestedFileName", "b.db"}})), backup.string());
  input += line("desktop_sqlite_run",
                request(DatabaseFixture::with(main, {{"statement", "UPDATE app_settings SET v = ?"},
                                                     {"params", {"later"}}})));
  input += line("desktop_sqlite_import_backup", request(staging), backup.string());
  input += line("desktop_sqlite_close", request(staging));
  input += line("desktop_sqlite_replace_from_staged",
                request(DatabaseFixture::with(main, {{"stagingName", "import-1-main.db"}})));
  input += line("desktop_sqlite_reset", request(staging));
  input += line("desktop_sqlite_open", request(main));
  input +=
      line("desktop_sqlite_query",
           request(DatabaseFixture::with(main, {{"statement", "SELECT v FROM app_settings"}})));
  const ProcessResult result = runConsole(root.path(), input);
  EXPECT_EQ(result.exitCode, 0);
  const std::string folder = (root.path() / "share" / "com.dovik-desk.app").string();
  EXPECT_EQ(result.output, "{\"ok\":\"" + folder +
                               "/main.db\"}\n"
                               "{\"ok\":null}\n"
                               "{\"ok\":{\"path\":\"" +
                               backup.string() +
                               "\"}}\n"
                               "{\"ok\":{\"changes\":1,\"lastInsertRowId\":1}}\n"
                               "{\"ok\":{\"imported\":true,\"path\":\"" +
                               folder +
                               "/import-1-main.db\"}}\n"
                               "{\"ok\":null}\n"
                               "{\"ok\":null}\n"
                               "{\"ok\":null}\n"
                               "{\"ok\":\"" +
                               folder +
                               "/main.db\"}\n"
                               "{\"ok\":[{\"v\":\"saved\"}]}\n");
  // The console made its folder and files its user's alone, the backup it saved too.
  using std::filesystem::perms;
  EXPECT_EQ(DatabaseFixture::modeOf(folder), perms::owner_all);
  for (const auto& path : {std::filesystem::path(folder) / "main.db", backup})
    EXPECT_EQ(DatabaseFixture::modeOf(path), perms::owner_read | perms::owner_write) << path;
}

}  // namespace
}  // namespace kestrova::host
