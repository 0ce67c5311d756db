// The database client's reading of host answers: an answer of the wrong shape is an error with a
// clear text, never a default value (the host itself never answers so; a scripted bridge does).
#include <gtest/gtest.h>

#include <functional>

#include "app/platform/database/database_errors.h"
#include "app/platform/database/desktop_database_client.h"
#include "testing/scripted_bridge.h"

namespace kestrova::app {
namespace {

using kestrova::testing::ScriptedBridge;

// Turns the outcome of a call into text so that the table below can compare it. A call that
// wrongly succeeds gives "(no error)", which matches none of the expected messages.
std::string clientMessageOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Each case scripts one bad answer for a command, makes the client call that sends it and compares
// the error text. The same calls are then repeated with good answers, which shows that the checks
// do not refuse valid ones.
TEST(DesktopDatabaseClient, MalformedHostAnswersAreRefused) {
  auto bridge = std::make_shared<ScriptedBridge>();
  DesktopDatabaseClient client(bridge, nullptr);
  bridge->on("desktop_sqlite_open", [](const Json&) { return Json("/data/shop.db"); });
  // Opened while the scripted answer is still good. The handle stays in use after later cases give
  // the open command bad answers.
  const auto handle = client.openDesktopDatabaseAsync("shop.db");

  const auto run = [&] { handle->runAsync("DELETE FROM items"); };
  const auto all = [&] { handle->getAllAsync("SELECT * FROM items"); };
  // Reading the first row goes through the same query command as reading all rows, so it shares
  // the query error text.
  const auto first = [&] { handle->getFirstAsync("SELECT * FROM items"); };
  const auto open = [&] { client.openDesktopDatabaseAsync("shop.db"); };
  const auto exists = [&] { client.desktopDatabaseExists("shop.db"); };
  const auto interrupt = [&] { client.interruptQuery("shop.db"); };
  const auto lease = [&] { client.acquireDesktopDatabaseLease("shop.db"); };
  const std::string badRun = "Invalid desktop SQLite run response.";
  const std::string badQuery = "Invalid desktop SQLite query response.";
  // One row of the table: the command to script, the answer it gives, the client call that
  // triggers it and the text expected.
  struct Case {
    std::string command;
    Json answer;
    std::function<void()> call;
    std::string expected;
  };
  // The run cases cover a wrong container, null, a number sent as text, a missing field and a
  // negative count: changes of -1 is refused although it is an integer. For a query, an array is
  // not enough, as [1] fails because its row is not an object.
  const std::vector<Case> cases = {
      {"desktop_sqlite_run", Json::array(), run, badRun},
      {"desktop_sqlite_run", nullptr, run, badRun},
      {"desktop_sqlite_run", Json{{"changes", "1"}, {"lastInsertRowId", 1}}, run, badRun},
      {"desktop_sqlite_run", Json{{"changes", 1}}, run, badRun},
      {"desktop_sqlite_run", Json{{"changes", -1}, {"lastInsertRowId", 1}}, run, badRun},
      {"desktop_sqlite_query", Json::object(), all, badQuery},
      {"desktop_sqlite_query", Json::array({1}), all, badQuery},
      {"desktop_sqlite_query", nullptr, first, badQuery},
      {"desktop_sqlite_open", Json(42), open, "Invalid desktop SQLite open response."},
      {"desktop_sqlite_open", Json(""), open, "Invalid desktop SQLite open response."},
      {"desktop_sqlite_exists", Json("yes"), exists, "Invalid desktop SQLite exists response."},
      {"desktop_sqlite_interrupt", Json(1), interrupt,
       "Invalid desktop SQLite interrupt response."},
      {"desktop_sqlite_prepare_lease", Json{{"connectionGeneration", "1"}, {"leaseEpoch", 1}},
       lease, "Invalid desktop lease grant."},
      {"desktop_sqlite_prepare_lease", Json::array(), lease, "Invalid desktop lease grant."},
  };
  for (const auto& c : cases) {
    // The answer is copied into the handler, so the scripted reply does not depend on the loop
    // variable.
    bridge->on(c.command, [answer = c.answer](const Json&) { return answer; });
    EXPECT_EQ(clientMessageOf(c.call), c.expected) << c.command << " " << c.answer.dump();
  }

  // Well-formed answers are read as they stand.
  bridge->on("desktop_sqlite_run", [](const Json&) {
    return Json{{"changes", 2}, {"lastInsertRowId", 9}};
  });
  const RunResult result = handle->runAsync("DELETE FROM items");
  EXPECT_EQ(result.changes, 2);
  EXPECT_EQ(result.lastInsertRowId, 9);
  bridge->on("desktop_sqlite_query", [](const Json&) { return Json::array({{{"a", 1}}}); });
  // The answer is an array holding one object, and it comes back as one row with its column name
  // and value unchanged.
  EXPECT_EQ(handle->getAllAsync("SELECT 1 AS a"), (std::vector<Json>{Json{{"a", 1}}}));
  bridge->on("desktop_sqlite_exists", [](const Json&) { return Json(false); });
  // False is a valid answer here and must be returned as such, not treated as a missing one.
  EXPECT_FALSE(client.desktopDatabaseExists("shop.db"));
  bridge->on("desktop_sqlite_interrupt", [](const Json&) { return Json(true); });
  EXPECT_TRUE(client.interruptQuery("shop.db"));
}

}  // namespace
}  // namespace kestrova::app
