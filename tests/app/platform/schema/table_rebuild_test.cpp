/*
 * Rebuilds a table that an index, two triggers, a view and a child table depend on, then checks
 * that all of them still work. The rewrite callback receives the CREATE text and returns the new
 * one, while columnValues can give an SQL expression for a copied column. The rebuild runs inside
 * runInMigrationTransaction, so a rewrite that throws must leave rows and settings as they were.
 * Both tests start from kSchema in a fresh database.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/platform/schema/migrations.h"
#include "app/platform/schema/table_rebuild.h"
#include "tests/app/platform/schema/schema_test_support.h"

namespace kestrova::app {
namespace {

using testing::column;
using testing::scalar;
using testing::TestDatabase;

// One trigger sits on documents and the other on lines but reads documents, so both directions of
// dependency are covered. Deleting row 3 leaves the AUTOINCREMENT counter at 3 while the highest
// id is 2, which makes a lost counter visible.
constexpr const char* kSchema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('invoice', 'bill')),
  total INTEGER NOT NULL
);
CREATE INDEX idx_documents_kind ON documents (kind);
CREATE TABLE lines (id INTEGER PRIMARY KEY, document_id INTEGER NOT NULL REFERENCES documents(id));
CREATE TABLE audit (text TEXT);
CREATE TRIGGER documents_audit AFTER INSERT ON documents
BEGIN INSERT INTO audit VALUES ('document ' || NEW.kind); END;
CREATE TRIGGER lines_audit AFTER INSERT ON lines
BEGIN INSERT INTO audit SELECT 'line of ' || kind FROM documents WHERE id = NEW.document_id; END;
CREATE VIEW document_totals AS SELECT kind, sum(total) AS total FROM documents GROUP BY kind;
INSERT INTO documents (kind, total) VALUES ('invoice', 10), ('bill', 20), ('invoice', 5);
DELETE FROM documents WHERE id = 3;
INSERT INTO lines (document_id) VALUES (1), (2);
)sql";

void createAndRebuild(SqlDatabase& db) {
  db.execAsync(kSchema);
  TableRebuild rebuild;
  rebuild.table = "documents";
  rebuild.rewrite = [](const std::string& create) {
    // SQLite keeps the CREATE text as it was typed, so this must match kSchema to the space.
    const std::string from = "('invoice', 'bill')";
    std::string next = create;
    const auto at = next.find(from);
    // Returning the text unchanged would rebuild the table with the old CHECK and hide the
    // mismatch, so a missing match is an error.
    if (at == std::string::npos)
      throw SchemaError("Unsupported documents schema");
    return next.replace(at, from.size(), "('invoice', 'bill', 'credit_note')");
  };
  // The expression is evaluated on the old row: totals 10 and 20 become 1000 and 2000.
  rebuild.columnValues["total"] = "total * 100";
  runInMigrationTransaction(db, true, true, {}, [&] { rebuildTable(db, rebuild); });
}

TEST(TableRebuild, WidensAConstraintKeepingRowsReferencesIndexesTriggersAndCounter) {
  TestDatabase database;
  auto& db = database.db();
  createAndRebuild(db);
  EXPECT_THAT(column(db, "SELECT id || kind || total FROM documents ORDER BY id"),
              ::testing::ElementsAre("1invoice1000", "2bill2000"));
  // The AUTOINCREMENT counter survives: deleted id 3 is not reused.
  db.execAsync("INSERT INTO documents (kind, total) VALUES ('credit_note', 1)");
  // The counter stood at 3, so the new row gets 4; with a lost counter it would get 3.
  EXPECT_EQ(scalar(db, "SELECT max(id) FROM documents"), "4");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_documents_kind'"),
            "1");
  EXPECT_EQ(scalar(db, "SELECT text FROM audit ORDER BY rowid DESC LIMIT 1"),
            "document credit_note");
  db.execAsync("INSERT INTO lines (document_id) VALUES (4)");
  // This trigger belongs to lines and looks documents up by name, so it would fail if the rebuild
  // left it pointing at a working table.
  EXPECT_EQ(scalar(db, "SELECT text FROM audit ORDER BY rowid DESC LIMIT 1"),
            "line of credit_note");
  EXPECT_EQ(scalar(db, "SELECT total FROM document_totals WHERE kind = 'bill'"), "2000");
  EXPECT_TRUE(db.getAllAsync("PRAGMA foreign_key_check").empty());
  EXPECT_THROW(db.execAsync("INSERT INTO lines (document_id) VALUES (99)"), std::runtime_error);
  EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'documents_next'"), "0");
}

TEST(TableRebuild, AMissingExpectedTextFailsWithItsNamedErrorAndChangesNothing) {
  TestDatabase database;
  auto& db = database.db();
  db.execAsync(kSchema);
  TableRebuild rebuild;
  rebuild.table = "documents";
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a callback returning a string.
  rebuild.rewrite = [](const std::string&) -> std::string {
    throw SchemaError("Unsupported exchange posting schema");
  };
  try {
    runInMigrationTransaction(db, true, true, {}, [&] { rebuildTable(db, rebuild); });
    ADD_FAILURE() << "expected a failure";
  } catch (const SchemaError& error) {
    EXPECT_STREQ(error.what(), "Unsupported exchange posting schema");
  }
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM documents"), "2");
  // Foreign key enforcement is a setting of the connection, so rolling back data would not restore
  // it; it has to be on again after the failure path too.
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), "1");

  rebuild.table = "missing";
  EXPECT_THROW(rebuildTable(db, rebuild), SchemaError);
}

}  // namespace
}  // namespace kestrova::app
