// A real host over a temporary data folder, and short ways to call its database commands.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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
