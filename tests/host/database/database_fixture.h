// A real host over a temporary data folder, and short ways to call its database commands.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/json.h"
#include "host/app/host.h"
#include "host/core/command.h"
#include "host/core/dispatcher.h"
#include "host/database/database_commands.h"
#include "host/database/database_files.h"
#include "testing/temp_dir.h"

namespace kestrova::host {

// The host's refusals of lease and statement requests, as the tests expect them.
inline constexpr const char* kLeased = "Desktop database is leased by another operation.";
inline constexpr const char* kStale = "Desktop database lease request is stale or invalid.";
inline constexpr const char* kNotOpen = "Desktop database is not open.";

// The whole contents of a file.
inline std::string bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites the page header of the first b-tree page of the table in a closed database file with
// bytes no page holds, as a failing disk would; the schema page stays readable.
inline void damageTable(const std::filesystem::path& path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int64_t offset = 0;  // of the table's first page
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  if (sqlite3_prepare_v2(db,
                         "SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
                         "FROM sqlite_master WHERE name = ?",
                         -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW)
      offset = (sqlite3_column_int64(statement, 0) - 1) * sqlite3_column_int64(statement, 1);
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  ASSERT_GT(offset, 0) << "no b-tree page of " << table << " beyond the schema page";
  std::fstream bytes(path, std::ios::in | std::ios::out | std::ios::binary);
  bytes.seekp(offset);
  bytes.write(std::string(16, '\xFF').data(), 16);
  ASSERT_TRUE(bytes.good());
}

class DatabaseFixture : public ::testing::Test {
 public:
  DatabaseFixture() { restartHost(); }

  // A new host on the same folders and dialogs (the old one goes first).
  void restartHost() {
    host.reset();
    HostEnvironment environment = HostEnvironment::headlessUnder(root.path());
    environment.dialogs = dialogs;
    dataFolder_ = environment.paths.roamingData;
    host = std::make_unique<Host>(std::move(environment));
  }

  // The permission bits of a file or folder (links not followed).
  static std::filesystem::perms modeOf(const std::filesystem::path& path) {
    return std::filesystem::symlink_status(path).permissions() & std::filesystem::perms::mask;
  }

  // From here on the database commands run over file operations that ask the hook first (the
  // host is replaced by a dispatcher with the database commands alone, on the same folder).
  void injectFileFaults(FaultInjectingFiles::Hook hook) {
    host.reset();
    dispatcher = std::make_unique<Dispatcher>();
    dispatcher->add(databaseCommands(dataFolder_, dialogs,
                                     std::make_shared<FaultInjectingFiles>(std::move(hook))));
  }

  Json invoke(const std::string& command, const Json& args) {
    return host ? host->invoke(command, args) : dispatcher->dispatch(command, args);
  }

  // The command with {"request": request}; its value, or a failed test when it rejects.
  Json call(const std::string& command, const Json& request) {
    try {
      return invoke(command, Json{{"request", request}});
    } catch (const CommandError& error) {
      ADD_FAILURE() << command << " rejected: " << error.what();
      return Json("<rejected>");
    }
  }

  // The rejection text of the command, or "<accepted>".
  std::string rejection(const std::string& command, const Json& request) {
    try {
      invoke(command, Json{{"request", request}});
    } catch (const CommandError& error) {
      return error.what();
    }
    return "<accepted>";
  }

  const std::filesystem::path& dataFolder() const { return dataFolder_; }

  Json open(const std::string& name) {
    return call("desktop_sqlite_open", {{"databaseName", name}});
  }

  Json exec(const std::string& name, const std::string& sql, const Json& lease = Json::object()) {
    return call("desktop_sqlite_exec", with({{"databaseName", name}, {"statement", sql}}, lease));
  }

  Json run(const std::string& name, const std::string& sql, const Json& params = Json::array(),
           const Json& lease = Json::object()) {
    return call("desktop_sqlite_run",
                with({{"databaseName", name}, {"statement", sql}, {"params", params}}, lease));
  }

  Json query(const std::string& name, const std::string& sql, const Json& params = Json::array(),
             const Json& lease = Json::object()) {
    return call("desktop_sqlite_query",
                with({{"databaseName", name}, {"statement", sql}, {"params", params}}, lease));
  }

  // The record with the members of extra added.
  static Json with(Json record, const Json& extra) {
    record.update(extra);
    return record;
  }

  testing::TempDir root;
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  std::unique_ptr<Host> host;
  std::unique_ptr<Dispatcher> dispatcher;

 private:
  std::filesystem::path dataFolder_;
};

}  // namespace kestrova::host
