// Which SQL a scoped executor accepts: every statement of a batch is checked, whatever separates
// or precedes it.
#include <gtest/gtest.h>

#include "app/platform/database/scoped_sql.h"

namespace kestrova::app {
namespace {

// Runs tables of SQL texts, each with its expected verdict, through the checks for scoped
// executors and plain reads. The first check must judge the start of each statement in a batch,
// past comments and empty statements, without being misled by semicolons inside strings, quoted
// names, comments or trigger bodies. A text it refuses must also make checkScopedSql throw the
// fixed message.
TEST(ScopedSql, EveryStatementOfABatchIsChecked) {
  struct Case {
    const char* sql;
    bool refused;
  };
  const Case cases[] = {
      {"COMMIT", true},
      {"  /* note */ -- line\n pragma user_version = 3", true},
      {"; COMMIT", true},
      {";;\n;COMMIT", true},
      {"/* a */;-- b\n; rollback", true},
      {"DELETE FROM items; BEGIN", true},
      {"INSERT INTO items (name) VALUES ('a');\nSAVEPOINT x", true},
      {"SELECT 1; /* c */ end", true},
      {"SELECT 'a;b'; ATTACH 'x.db' AS x", true},
      {"DELETE FROM items WHERE name = 'x;'; VACUUM", true},
      {"BEGINNING_TABLE_INSERT", false},
      {"SELECT ';COMMIT'", false},
      {"SELECT \"a;\" FROM t; SELECT [b;COMMIT] FROM t", false},
      {"SELECT 1 -- ; COMMIT", false},
      {"SELECT 1 /* ; COMMIT */", false},
      {"UPDATE t SET a = 'it''s; COMMIT'", false},
      {"DELETE FROM items; DELETE FROM other;", false},
      {"", false},
      {";", false},
      // A trigger body's statements belong to the trigger; what follows its END is checked.
      {"CREATE TRIGGER t AFTER INSERT ON items BEGIN UPDATE items SET batch = CASE WHEN 1 THEN 2 "
       "END; DELETE FROM other; END",
       false},
      {"CREATE TEMP TRIGGER t AFTER INSERT ON items BEGIN DELETE FROM other; END; COMMIT", true},
      {"CREATE TABLE x (a); END", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLifecycleSql(c.sql), c.refused) << c.sql;
    if (c.refused) {
      // ADD_FAILURE does not throw, so a text that slips through is reported and the loop goes on
      // to the remaining cases.
      try {
        checkScopedSql(c.sql);
        ADD_FAILURE() << c.sql;
      } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(),
                     "Transaction and lifecycle SQL is not allowed on a scoped executor.");
      }
    }
  }
}

TEST(ScopedSql, PlainReadsMayRunOnlyTheCheckPragmasAlone) {
  struct Case {
    const char* sql;
    SqlParams params;
    bool allowed;
  };
  const Case cases[] = {
      {"pragma Foreign_Key_Check;", {}, true},
      {"PRAGMA integrity_check", {}, true},
      {"  PRAGMA quick_check ; ", {}, true},
      {"PRAGMA integrity_check", {Json(1)}, false},
      {"PRAGMA table_info(x)", {}, false},
      {"PRAGMA integrity_check; COMMIT", {}, false},
      {"SELECT 1; PRAGMA integrity_check", {}, false},
      {"SELECT 1", {}, true},
  };
  for (const auto& c : cases) {
    if (c.allowed)
      EXPECT_NO_THROW(checkPlainRead(c.sql, c.params)) << c.sql;
    else
      EXPECT_THROW(checkPlainRead(c.sql, c.params), std::exception) << c.sql;
  }
}

}  // namespace
}  // namespace kestrova::app
