// The kestrova host process: one per data folder, and every database command reachable from its
// console (dialogs answered by the lines' "dialog"). Hosts of one process may follow each other on
// one folder.
#include <sqlite3.h>

#include <fstream>
#include <optional>

#include "testing/shell_command.h"
#include "tests/host/database/database_fixture.h"

namespace kestrova::host {
namespace {

struct ProcessResult {
  int exitCode = -1;
  std::string output;
};

// Runs `kestrova <arguments>` on the data folders under root with the given input.
ProcessResult runKestrova(const std::filesystem::path& root, const std::string& arguments,
                          const std::string& input) {
  const auto inputFile = root / "console-input.txt";
  std::ofstream(inputFile) << input;
  // The usual mask of a session (readable by everyone): the host must not depend on it.
  const std::string command = "umask 022; XDG_DATA_HOME='" + (root / "share").string() +
                              "' XDG_STATE_HOME='" + (root / "state").string() + "' '" +
                              KESTROVA_EXECUTABLE + "' " + arguments + " < '" + inputFile.string() +
                              "' 2>&1";
  const testing::CommandResult ran = testing::runShellCommand(command);
  ProcessResult result;
  result.exitCode = ran.status;
  result.output = ran.out;
  return result;
}

// Runs `kestrova host` on the data folders under root with the given console input.
ProcessResult runConsole(const std::filesystem::path& root, const std::string& input) {
  return runKestrova(root, "host", input);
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

// A console line running command with {"request": request}, answering its dialog with the path.
std::string consoleLine(const std::string& command, const Json& request,
                        const std::optional<std::filesystem::path>& dialog = std::nullopt) {
  Json value = {{"command", command}, {"args", {{"request", request}}}};
  if (dialog)
    value["dialog"] = dialog->string();
  return value.dump() + "\n";
}

TEST(ConsoleSession, AWorkspaceBackupRestoresAndADamagedOneIsRefused) {
  testing::TempDir root;
  const ProcessResult created = runKestrova(root.path(), "db migrate main.db", "");
  ASSERT_EQ(created.exitCode, 0) << created.output;
  const std::filesystem::path folder = root.path() / "share" / "com.dovik-desk.app";
  const auto backup = root.path() / "backup.db";
  const Json main = {{"databaseName", "main.db"}};
  const Json staging = {{"databaseName", "import-1-main.db"}};
  const Json replace = DatabaseFixture::with(main, {{"stagingName", "import-1-main.db"}});
  const auto statement = [&](const std::string& sql) {
    return DatabaseFixture::with(main, {{"statement", sql}});
  };
  const auto addLocation = [&](const std::string& id) {
    return consoleLine(
        "desktop_sqlite_exec",
        statement("INSERT INTO locations (sync_id, name) VALUES ('" + id + "', '" + id + "')"));
  };
  const std::string readLocations = consoleLine(
      "desktop_sqlite_query",
      statement("SELECT group_concat(sync_id) AS ids FROM (SELECT sync_id FROM locations WHERE "
                "sync_id LIKE 'loc-%' ORDER BY id)"));

  // The workspace as the application made it (its schema included), saved and then changed.
  ProcessResult saved = runConsole(
      root.path(),
      consoleLine("desktop_sqlite_open", main) + addLocation("loc-saved") +
          consoleLine("desktop_sqlite_export_backup",
                      DatabaseFixture::with(main, {{"suggestedFileName", "backup.db"}}), backup) +
          addLocation("loc-later") + readLocations);
  ASSERT_EQ(saved.exitCode, 0) << saved.output;
  EXPECT_EQ(testing::jsonLines(saved.output).back(),
            Json::parse(R"({"ok":[{"ids":"loc-saved,loc-later"}]})"));

  // Two damaged copies of the backup: a row pointing at no product, and a damaged page.
  const auto dangling = root.path() / "dangling.db";
  const auto damaged = root.path() / "damaged.db";
  std::filesystem::copy_file(backup, dangling);
  std::filesystem::copy_file(backup, damaged);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dangling.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "INSERT INTO product_location_settings (product_id, location_id) "
                           "VALUES (999, 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close_v2(db);
  }
  damageTable(damaged, "locations");
  const std::string liveBytes = bytesOf(folder / "main.db");

  std::string input;
  // Refused: the dangling row when the staging copy would replace the live database, the
  // damaged page already at the import.
  input += consoleLine("desktop_sqlite_import_backup", staging, dangling);
  input += consoleLine("desktop_sqlite_close", staging);
  input += consoleLine("desktop_sqlite_replace_from_staged", replace);
  input += consoleLine("desktop_sqlite_reset", staging);
  input += consoleLine("desktop_sqlite_import_backup", staging, damaged);
  // The real backup comes back in their place.
  input += consoleLine("desktop_sqlite_import_backup", staging, backup);
  input += consoleLine("desktop_sqlite_close", staging);
  input += consoleLine("desktop_sqlite_replace_from_staged", replace);
  input += consoleLine("desktop_sqlite_reset", staging);
  input += consoleLine("desktop_sqlite_open", main);
  input += readLocations;
  input += consoleLine("desktop_sqlite_query", statement("PRAGMA integrity_check"));
  // The refusals alone first: the live file is untouched by them.
  const ProcessResult refused = runConsole(
      root.path(),
      input.substr(0, input.find(consoleLine("desktop_sqlite_import_backup", staging, backup))));
  ASSERT_EQ(refused.exitCode, 0) << refused.output;
  const auto refusals = testing::jsonLines(refused.output);
  ASSERT_EQ(refusals.size(), 5u) << refused.output;
  EXPECT_TRUE(refusals[0].contains("ok")) << refusals[0];
  EXPECT_EQ(refusals[2],
            Json({{"error", "Selected backup contains broken record relationships."}}));
  EXPECT_EQ(refusals[4], Json({{"error", "Selected backup failed its database integrity check."}}));
  EXPECT_TRUE(bytesOf(folder / "main.db") == liveBytes) << "the live file changed";

  const ProcessResult restored = runConsole(root.path(), input);
  const auto answers = testing::jsonLines(restored.output);
  ASSERT_EQ(answers.size(), 12u) << restored.output;
  for (const size_t index : {5, 6, 7, 8, 9})
    EXPECT_TRUE(answers[index].contains("ok")) << answers[index];
  EXPECT_EQ(answers[10], Json::parse(R"({"ok":[{"ids":"loc-saved"}]})"));
  EXPECT_EQ(answers[11], Json::parse(R"({"ok":[{"integrity_check":"ok"}]})"));
  // The restored workspace opens as the application opens it.
  const ProcessResult reopened = runKestrova(root.path(), "db migrate main.db", "");
  EXPECT_EQ(reopened.exitCode, 0) << reopened.output;
  EXPECT_NE(reopened.output.find("is up to date"), std::string::npos) << reopened.output;
}

}  // namespace
}  // namespace kestrova::host
