#include "app/platform/schema/migration_steps.h"

#include <vector>

#include "app/platform/database/sql_rows.h"
#include "app/platform/schema/currency_uses.h"
#include "app/platform/schema/document_number_order.h"
#include "app/platform/schema/money_columns.h"
#include "app/platform/schema/schema_errors.h"
#include "app/platform/schema/sql_time.h"
#include "app/platform/schema/table_rebuild.h"

namespace kestrova::app {

namespace {

constexpr std::string_view kOldNow = "CURRENT_TIMESTAMP";
// An instant as SQLite's CURRENT_TIMESTAMP wrote it, "YYYY-MM-DD HH:MM:SS".
constexpr const char* kOldInstantPattern =
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'";

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> namesOf(SqlDatabase& database, const std::string& sql) {
  std::vector<std::string> names;
  for (const auto& row : database.getAllAsync(sql))
    names.push_back(textMember(row, "name"));
  return names;
}

// Databases created before every money column had its guard get the full set.
void guardEveryMoneyColumn(SqlDatabase& database, const RunMigrationsOptions&) {
  database.execAsync(replaceMoneySafeTriggersSql());
}

// Stored instants in one form: every column default and trigger that wrote CURRENT_TIMESTAMP
// writes the ISO form instead (tables rebuilt, since SQLite cannot change a default in place), and
// the exchange rates, whose newest row wins by created_at, have their old instants rewritten.
void writeIsoInstants(SqlDatabase& database, const RunMigrationsOptions&) {
  const std::string isoNow = "(" + std::string(kSqlNow) + ")";
  for (const auto& table : namesOf(database,
                                   "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                   "name NOT LIKE '\\_\\_%' ESCAPE '\\' AND name NOT LIKE "
                                   "'sqlite\\_%' ESCAPE '\\' AND sql LIKE '%CURRENT\\_TIMESTAMP%' "
                                   "ESCAPE '\\' ORDER BY name")) {
    TableRebuild rebuild;
    rebuild.table = table;
    rebuild.rewrite = [&](const std::string& create) {
      return replacedAll(create, kOldNow, isoNow);
    };
    rebuildTable(database, rebuild);
  }
  for (const auto& row : database.getAllAsync(
           "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND sql LIKE "
           "'%CURRENT\\_TIMESTAMP%' ESCAPE '\\' ORDER BY name")) {
    database.execAsync("DROP TRIGGER \"" + textMember(row, "name") + "\"");
    database.execAsync(replacedAll(textMember(row, "sql"), kOldNow, kSqlNow));
  }
  for (const std::string column : {"created_at", "updated_at"}) {
    database.execAsync("UPDATE exchange_rates SET " + column +
                       " = strftime('%Y-%m-%dT%H:%M:%fZ', " + column + ") WHERE " + column +
                       " GLOB " + kOldInstantPattern);
  }
}

// Parties and products gain the folded text that search matches; the catalogue's writers fill it
// and its readers fold rows still without one (older rows, rows from other writers).
void addCatalogSearchText(SqlDatabase& database, const RunMigrationsOptions&) {
  for (const std::string table : {"parties", "products"}) {
    database.execAsync("ALTER TABLE " + table + " ADD COLUMN search_text TEXT");
    database.execAsync("CREATE INDEX IF NOT EXISTS idx_" + table + "_search_text_missing ON " +
                       table + " (id) WHERE search_text IS NULL");
  }
}

// Movements gain their stock order, receipt cost and return source, layers an index of the open
// ones; existing movements are valued again from scratch on the next readiness check.
void addInventoryReplayOrder(SqlDatabase& database, const RunMigrationsOptions&) {
  for (const std::string column :
       {"stock_sort_key TEXT", "base_total_cost_minor INTEGER", "return_source_id INTEGER"})
    database.execAsync("ALTER TABLE inventory_events ADD COLUMN " + column);
  database.execAsync(
      "CREATE INDEX IF NOT EXISTS idx_inventory_events_stock_order ON inventory_events "
      "(product_id, stock_sort_key) WHERE archived_at IS NULL");
  database.execAsync(
      "CREATE INDEX IF NOT EXISTS idx_inventory_receipt_layers_open ON inventory_receipt_layers "
      "(product_id, id) WHERE remaining_qty > 0");
  database.execAsync(
      "INSERT INTO inventory_valuation_state (id, needs_rebuild) VALUES (1, 1) "
      "ON CONFLICT (id) DO UPDATE SET needs_rebuild = 1");
  database.execAsync(replaceMoneySafeTriggersSql());
}

// Derived stock rows remember the fact that made them, and products keep checkpoints of their
// replay (the same statements as in sql/inventory.sql). Existing rows have no replay key yet, so
// everything is valued again on the next readiness check.
void addInventoryReplayCheckpoints(SqlDatabase& database, const RunMigrationsOptions&) {
  for (const char* table :
       {"inventory_receipt_layers", "inventory_issue_allocations", "inventory_unresolved_issues"})
    database.execAsync(std::string("ALTER TABLE ") + table + " ADD COLUMN replay_key TEXT");
  database.execAsync(R"sql(
CREATE TABLE IF NOT EXISTS inventory_replay_checkpoints (
  product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  checkpoint_key TEXT NOT NULL,
  state_json TEXT NOT NULL,
  PRIMARY KEY (product_id, checkpoint_key)
);
CREATE INDEX IF NOT EXISTS idx_inventory_receipt_layers_replay
  ON inventory_receipt_layers (product_id, replay_key);
CREATE INDEX IF NOT EXISTS idx_inventory_issue_allocations_replay
  ON inventory_issue_allocations (product_id, replay_key);
CREATE TRIGGER IF NOT EXISTS inventory_events_checkpoints_insert AFTER INSERT ON inventory_events
WHEN coalesce(NEW.stock_sort_key, '') <> ''
BEGIN
  DELETE FROM inventory_replay_checkpoints
  WHERE product_id = NEW.product_id AND checkpoint_key > NEW.stock_sort_key;
END;
CREATE TRIGGER IF NOT EXISTS inventory_events_checkpoints_update AFTER UPDATE ON inventory_events
BEGIN
  DELETE FROM inventory_replay_checkpoints
  WHERE (product_id = OLD.product_id
         AND checkpoint_key > coalesce(nullif(OLD.stock_sort_key, ''), NEW.stock_sort_key, ''))
     OR (product_id = NEW.product_id AND checkpoint_key > coalesce(NEW.stock_sort_key, ''));
END;
CREATE TRIGGER IF NOT EXISTS inventory_events_checkpoints_delete AFTER DELETE ON inventory_events
BEGIN
  DELETE FROM inventory_replay_checkpoints
  WHERE product_id = OLD.product_id AND checkpoint_key > coalesce(OLD.stock_sort_key, '');
END;
CREATE TRIGGER IF NOT EXISTS inventory_landed_costs_checkpoints_insert
AFTER INSERT ON inventory_landed_costs
BEGIN
  DELETE FROM inventory_replay_checkpoints
  WHERE product_id IN (SELECT id FROM products WHERE sync_id = NEW.product_sync_id)
    AND checkpoint_key > '1|' || NEW.effective_on;
END;
CREATE TRIGGER IF NOT EXISTS inventory_landed_costs_checkpoints_change
AFTER UPDATE ON inventory_landed_costs
BEGIN
  DELETE FROM inventory_replay_checkpoints
  WHERE product_id IN (SELECT id FROM products WHERE sync_id IN (OLD.product_sync_id,
                                                                 NEW.product_sync_id))
    AND checkpoint_key > '1|' || min(OLD.effective_on, NEW.effective_on);
END;
CREATE TRIGGER IF NOT EXISTS inventory_landed_costs_checkpoints_delete
AFTER DELETE ON inventory_landed_costs
BEGIN
  DELETE FROM inventory_replay_checkpoints
  WHERE product_id IN (SELECT id FROM products WHERE sync_id = OLD.product_sync_id)
    AND checkpoint_key > '1|' || OLD.effective_on;
END;
)sql");
  database.execAsync(
      "INSERT INTO inventory_valuation_state (id, needs_rebuild) VALUES (1, 1) "
      "ON CONFLICT (id) DO UPDATE SET needs_rebuild = 1");
}

// Layers carry the part of a net-realisable-value allowance still on them and allocations the part
// they released. No assessment existed before, so the zero default is already right.
void addInventoryAllowanceLots(SqlDatabase& database, const RunMigrationsOptions&) {
  database.execAsync(
      "ALTER TABLE inventory_receipt_layers ADD COLUMN remaining_allowance_minor INTEGER NOT NULL "
      "DEFAULT 0");
  database.execAsync(
      "ALTER TABLE inventory_issue_allocations ADD COLUMN allowance_release_minor INTEGER NOT "
      "NULL DEFAULT 0");
  database.execAsync(replaceMoneySafeTriggersSql());
}

// Switching a product's stock tracking freezes it for the submitted documents that hold the
// product, invoices, bills and credit notes only when posted by the older rules (the same trigger
// as in sql/inventory.sql).
void addLegacyDocumentStockTrigger(SqlDatabase& database, const RunMigrationsOptions&) {
  database.execAsync(R"sql(
CREATE TRIGGER IF NOT EXISTS products_tracking_freezes_document_stock
AFTER UPDATE OF track_inventory ON products
WHEN OLD.track_inventory IS NOT NEW.track_inventory
BEGIN
  INSERT OR IGNORE INTO legacy_document_stock (source_kind, source_id, product_id, tracked)
  SELECT DISTINCT 'invoice', item.invoice_id, NEW.id, OLD.track_inventory FROM invoice_items AS item
  JOIN invoices AS doc ON doc.id = item.invoice_id WHERE item.product_id = NEW.id AND doc.docstatus = 1 AND doc.accounting_basis IS NULL
  UNION ALL
  SELECT DISTINCT 'bill', item.bill_id, NEW.id, OLD.track_inventory FROM bill_items AS item
  JOIN bills AS doc ON doc.id = item.bill_id WHERE item.product_id = NEW.id AND doc.docstatus = 1 AND doc.accounting_basis IS NULL
  UNION ALL
  SELECT DISTINCT 'delivery_note', item.delivery_note_id, NEW.id, OLD.track_inventory FROM delivery_note_items AS item
  JOIN delivery_notes AS doc ON doc.id = item.delivery_note_id WHERE item.product_id = NEW.id AND doc.docstatus = 1
  UNION ALL
  SELECT DISTINCT 'credit_note', item.credit_note_id, NEW.id, OLD.track_inventory FROM credit_note_items AS item
  JOIN credit_notes AS doc ON doc.id = item.credit_note_id WHERE item.product_id = NEW.id AND doc.docstatus = 1 AND doc.accounting_basis IS NULL
  UNION ALL
  SELECT DISTINCT 'debit_note', item.debit_note_id, NEW.id, OLD.track_inventory FROM debit_note_items AS item
  JOIN debit_notes AS doc ON doc.id = item.debit_note_id WHERE item.product_id = NEW.id AND doc.docstatus = 1;
END;
)sql");
}

// Product search looks typed fragments up in a trigram index of the folded text, so that a search
// page reads the products that hold the fragment instead of every product. The index reads its
// text from products (external content) and triggers keep it in step with every writer.
void addProductSearchIndex(SqlDatabase& database, const RunMigrationsOptions&) {
  database.execAsync(
      "CREATE VIRTUAL TABLE IF NOT EXISTS product_search_index USING fts5(search_text, "
      "content='products', content_rowid='id', tokenize='trigram')");
  database.execAsync("INSERT INTO product_search_index (product_search_index) VALUES ('rebuild')");
  database.execAsync(
      "CREATE TRIGGER IF NOT EXISTS products_search_index_insert AFTER INSERT ON products "
      "WHEN NEW.search_text IS NOT NULL BEGIN "
      "INSERT INTO product_search_index (rowid, search_text) VALUES (NEW.id, NEW.search_text); "
      "END");
  database.execAsync(
      "CREATE TRIGGER IF NOT EXISTS products_search_index_delete AFTER DELETE ON products "
      "WHEN OLD.search_text IS NOT NULL BEGIN "
      "INSERT INTO product_search_index (product_search_index, rowid, search_text) "
      "VALUES ('delete', OLD.id, OLD.search_text); END");
  database.execAsync(
      "CREATE TRIGGER IF NOT EXISTS products_search_index_update "
      "AFTER UPDATE OF search_text ON products BEGIN "
      "INSERT INTO product_search_index (product_search_index, rowid, search_text) "
      "SELECT 'delete', OLD.id, OLD.search_text WHERE OLD.search_text IS NOT NULL; "
      "INSERT INTO product_search_index (rowid, search_text) "
      "SELECT NEW.id, NEW.search_text WHERE NEW.search_text IS NOT NULL; END");
}

// The currencies in use and the largest document numbers are read on every document save; both
// come from small structures kept up to date on write instead of scans of whole tables.
void addCurrencyUsesAndNumberOrder(SqlDatabase& database, const RunMigrationsOptions&) {
  database.execAsync(
      "CREATE TABLE IF NOT EXISTS currency_uses (code TEXT PRIMARY KEY NOT NULL, uses INTEGER NOT "
      "NULL) WITHOUT ROWID");
  database.execAsync(recountCurrencyUsesSql());
  database.execAsync(currencyUseTriggersSql());
  database.execAsync(documentNumberIndexesSql());
}

// Balances are summed from an index by account that carries every column the sum reads; it
// replaces the index on the account alone, which it serves as well.
void addJournalLineBalanceIndex(SqlDatabase& database, const RunMigrationsOptions&) {
  database.execAsync(
      "DROP INDEX IF EXISTS idx_journal_lines_account_id;"
      "CREATE INDEX IF NOT EXISTS idx_journal_lines_account_balance ON journal_lines "
      "(account_id, base_currency, direction, base_amount_minor)");
}

// The products linked to a product by production are found from its production movements alone.
void addProductionMovementIndex(SqlDatabase& database, const RunMigrationsOptions&) {
  database.execAsync(
      "CREATE INDEX IF NOT EXISTS idx_inventory_events_production ON inventory_events "
      "(product_id, source_id) WHERE source_kind = 'production_entry' AND archived_at IS NULL");
}

// The profit and loss finds the fiscal transfers it leaves out without reading every entry.
void addFiscalTransferIndex(SqlDatabase& database, const RunMigrationsOptions&) {
  database.execAsync(
      "CREATE INDEX IF NOT EXISTS idx_journal_entries_fiscal_transfer ON journal_entries "
      "(effective_at) WHERE purpose = 'fiscal_transfer'");
}

// Exchanges at the till move stock: their movements name the exchange as their source. SQLite
// cannot widen the CHECK list in place, so the table is rebuilt with the new kind.
void addPosExchangeStockSource(SqlDatabase& database, const RunMigrationsOptions&) {
  constexpr std::string_view kOldKinds = "'production_entry', 'purchase_receipt'))";
  TableRebuild rebuild;
  rebuild.table = "inventory_events";
  if (storedCreateStatement(database, "inventory_events").find("'pos_exchange'") !=
      std::string::npos)
    return;
  rebuild.rewrite = [&](const std::string& create) {
    if (create.find(kOldKinds) == std::string::npos)
      throw SchemaError("The stock movements table has an unexpected list of source kinds");
    return replacedAll(create, kOldKinds,
                       "'production_entry', 'purchase_receipt', 'pos_exchange'))");
  };
  rebuildTable(database, rebuild);
}

// Upgrade steps of databases created by earlier versions, added here as functions.
const std::vector<MigrationStep>& steps() {
  static const std::vector<MigrationStep> list = {
      {"123_money_column_guards", guardEveryMoneyColumn, true, false, {}},
      {"124_iso_instants", writeIsoInstants, true, true,
       "Rewriting the stored instants left foreign key violations"},
      {"130_catalog_search_text", addCatalogSearchText, true, false, {}},
      {"180_inventory_replay_order", addInventoryReplayOrder, true, false, {}},
      {"181_inventory_replay_checkpoints", addInventoryReplayCheckpoints, true, false, {}},
      {"182_legacy_document_stock_trigger", addLegacyDocumentStockTrigger, true, false, {}},
      {"183_inventory_allowance_lots", addInventoryAllowanceLots, true, false, {}},
      {"190_product_search_index", addProductSearchIndex, true, false, {}},
      {"191_currency_uses_and_number_order", addCurrencyUsesAndNumberOrder, true, false, {}},
      {"192_journal_line_balance_index", addJournalLineBalanceIndex, true, false, {}},
      {"193_production_movement_index", addProductionMovementIndex, true, false, {}},
      {"194_fiscal_transfer_index", addFiscalTransferIndex, true, false, {}},
      {"195_pos_exchange_stock", addPosExchangeStockSource, true, true,
       "Rebuilding the stock movements left foreign key violations"},
  };
  return list;
}

}  // namespace

const MigrationStep* findMigrationStep(std::string_view name) {
  for (const auto& step : steps()) {
    if (step.name == name)
      return &step;
  }
  return nullptr;
}

}  // namespace kestrova::app
