// The direct SQLite database of tools and tests against the real host behind a page's runtime:
// the same statements must give the same rows, the same refusals and the same transaction rules.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/database/direct_database.h"
#include "testing/app_host_fixture.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

using kestrova::testing::AppHostFixture;

class DirectDatabaseTest : public ::testing::Test {
 protected:
  DirectDatabaseTest() {
    direct_.connection().execAsync(AppHostFixture::kItemsTable);
    direct_.connection().execAsync(AppHostFixture::kSettingsTable);
  }

  // What a plain access answers: the rows as JSON text (member order included), or the error.
  static std::string answerOf(const std::function<std::vector<Json>()>& query) {
    try {
      return Json(query()).dump();
    } catch (const std::exception& error) {
      return std::string("error: ") + error.what();
    }
  }

  kestrova::testing::TempDir root_;
  AppHostFixture fixture_{root_.path() / "host"};
  kestrova::testing::AppPage page_ = fixture_.openPage("page");
  DirectDatabase direct_{root_.path() / "direct.db"};
};

TEST_F(DirectDatabaseTest, RowsAndRefusalsAreTheHosts) {
  struct Case {
    const char* sql;
    SqlParams params;
  };
  const std::vector<Case> cases = {
      // Members in order of name, whatever the select order; the later of two equal names wins.
      {"SELECT 'cash' AS code, 42 AS amount, NULL AS note", {}},
      {"SELECT 1 AS total, 2 AS total, 3 AS Total", {}},
      {"SELECT x'00ff10' AS bytes, 9e999 AS infinite, 0.5 AS half", {}},
      {"SELECT CAST(x'41c3' AS TEXT) AS broken", {}},
      {"SELECT ? AS flag, ? AS big, ? AS text",
       {Json(true), Json(std::numeric_limits<uint64_t>::max()), Json("x")}},
      // Refusals.
      {"SELECT ? AS value", {}},
      {"SELECT ? AS value", {Json::array({1})}},
      {"SELECT 1 AS one; SELECT 2 AS two", {}},
      {"SELECT * FROM missing_table", {}},
      {"   ", {}},
  };
  for (const auto& [sql, params] : cases) {
    const std::string host = answerOf([&] { return page_.database().getAllAsync(sql, params); });
    const std::string direct = answerOf([&] {
      return direct_.access(
          [&](PlainAccessExecutor& executor) { return executor.getAllAsync(sql, params); });
    });
    EXPECT_EQ(direct, host) << sql;
  }
  EXPECT_EQ(answerOf([&] { return page_.database().getAllAsync("SELECT 'b' AS b, 'a' AS a"); }),
            R"([{"a":"a","b":"b"}])");
}

TEST_F(DirectDatabaseTest, StatementsThatReturnRowsAreRefusedAsRunsLikeOnTheHost) {
  for (const char* sql : {"SELECT 1 AS one", "INSERT INTO items (name) VALUES ('x') RETURNING id",
                          "INSERT INTO items (name) VALUES (?)"}) {
    std::string host = "ran";
    std::string direct = "ran";
    try {
      page_.database().runAsync(sql, {});
    } catch (const std::exception& error) {
      host = error.what();
    }
    try {
      direct_.access([&](PlainAccessExecutor& executor) { executor.runAsync(sql, {}); });
    } catch (const std::exception& error) {
      direct = error.what();
    }
    EXPECT_EQ(direct, host) << sql;
    EXPECT_NE(direct, "ran") << sql;
  }
}

// A savepoint that rolls back takes its after-commit effects with it; its rollback effects run at
// once. The direct database goes through the same coordinator as the page, so both logs agree.
TEST_F(DirectDatabaseTest, ARolledBackSavepointDiscardsItsAfterCommitEffects) {
  const auto effectsOf =
      [](const std::function<void(const std::function<void(TransactionContext&)>&)>& transaction) {
        std::vector<std::string> log;
        transaction([&](TransactionContext& context) {
          context.afterCommit([&] { log.push_back("outer commit"); });
          EXPECT_THROW(context.withSavepoint([&](TransactionContext& inner) {
            inner.runAsync("INSERT INTO items (name) VALUES ('dropped')");
            inner.afterCommit([&] { log.push_back("dropped savepoint commit"); });
            inner.afterRollback([&] { log.push_back("dropped savepoint rollback"); });
            throw std::runtime_error("refused");
          }),
                       std::runtime_error);
          context.withSavepoint([&](TransactionContext& inner) {
            inner.runAsync("INSERT INTO items (name) VALUES ('kept')");
            inner.afterCommit([&] { log.push_back("kept savepoint commit"); });
          });
        });
        return log;
      };
  const std::vector<std::string> expected = {"dropped savepoint rollback", "outer commit",
                                             "kept savepoint commit"};
  EXPECT_EQ(effectsOf([&](const auto& work) { direct_.transaction(work); }), expected);
  EXPECT_EQ(effectsOf([&](const auto& work) { page_.database().withDatabaseTransaction(work); }),
            expected);

  const auto names = [](SqlExecutor& sql) {
    return Json(sql.getAllAsync("SELECT name FROM items")).dump();
  };
  EXPECT_EQ(direct_.access([&](PlainAccessExecutor& sql) { return names(sql); }),
            R"([{"name":"kept"}])");
  EXPECT_EQ(
      page_.database().withDatabaseTransaction([&](TransactionContext& sql) { return names(sql); }),
      R"([{"name":"kept"}])");
}

}  // namespace
}  // namespace kestrova::app
