-- Stock operations: transfers between locations, purchase receipts (goods received ahead of the
-- bill) and simple manufacturing (recipes, production, components consumed at sale).

CREATE TABLE IF NOT EXISTS inventory_transfers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  -- TR-000001 and so on; a display value like every document number.
  transfer_number TEXT NOT NULL,
  source_location_id INTEGER NOT NULL REFERENCES locations(id),
  source_location_name_snapshot TEXT NOT NULL DEFAULT '',
  source_location_code_snapshot TEXT,
  destination_location_id INTEGER NOT NULL REFERENCES locations(id),
  destination_location_name_snapshot TEXT NOT NULL DEFAULT '',
  destination_location_code_snapshot TEXT,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'posted', 'cancelled')),
  transfer_date TEXT NOT NULL,
  notes TEXT,
  posted_at TEXT,
  cancelled_at TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (source_location_id != destination_location_id)
);
CREATE INDEX IF NOT EXISTS idx_inventory_transfers_number ON inventory_transfers (transfer_number);
CREATE INDEX IF NOT EXISTS idx_inventory_transfers_list
  ON inventory_transfers (transfer_date DESC, id DESC) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS inventory_transfer_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  transfer_id INTEGER NOT NULL REFERENCES inventory_transfers(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL REFERENCES products(id),
  product_name_snapshot TEXT NOT NULL DEFAULT '',
  product_code_snapshot TEXT,
  unit_id INTEGER REFERENCES units(id),
  unit_name_snapshot TEXT,
  quantity REAL NOT NULL CHECK (quantity > 0),
  unit_cost_snapshot_minor INTEGER,
  total_cost_snapshot_minor INTEGER,
  cost_breakdown_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_inventory_transfer_lines_transfer
  ON inventory_transfer_lines (transfer_id, id);

CREATE TABLE IF NOT EXISTS purchase_receipts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  receipt_number TEXT NOT NULL,
  vendor_id INTEGER NOT NULL REFERENCES parties(id),
  location_id INTEGER NOT NULL REFERENCES locations(id),
  received_on TEXT NOT NULL,
  currency TEXT NOT NULL,
  total_minor INTEGER NOT NULL CHECK (total_minor > 0),
  state TEXT NOT NULL DEFAULT 'draft' CHECK (state IN ('draft', 'submitted')),
  stock_order_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_purchase_receipts_vendor ON purchase_receipts (vendor_id, received_on);

CREATE TABLE IF NOT EXISTS purchase_receipt_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  receipt_id INTEGER NOT NULL REFERENCES purchase_receipts(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL REFERENCES products(id),
  unit_id INTEGER REFERENCES units(id),
  name TEXT NOT NULL,
  quantity REAL NOT NULL CHECK (quantity > 0),
  unit_minor INTEGER NOT NULL CHECK (unit_minor > 0),
  UNIQUE (receipt_id, product_id)
);

-- A submitted receipt is a fact: the bill made from it and the stock it received rely on it.
CREATE TRIGGER IF NOT EXISTS purchase_receipts_submitted_immutable_update
BEFORE UPDATE ON purchase_receipts
WHEN OLD.state = 'submitted'
BEGIN
  SELECT RAISE(ABORT, 'Submitted purchase receipts are immutable');
END;
CREATE TRIGGER IF NOT EXISTS purchase_receipts_submitted_immutable_delete
BEFORE DELETE ON purchase_receipts
WHEN OLD.state = 'submitted'
BEGIN
  SELECT RAISE(ABORT, 'Submitted purchase receipts are immutable');
END;
CREATE TRIGGER IF NOT EXISTS purchase_receipt_lines_submitted_immutable_insert
BEFORE INSERT ON purchase_receipt_lines
WHEN (SELECT state FROM purchase_receipts WHERE id = NEW.receipt_id) = 'submitted'
BEGIN
  SELECT RAISE(ABORT, 'Submitted purchase receipts are immutable');
END;
CREATE TRIGGER IF NOT EXISTS purchase_receipt_lines_submitted_immutable_update
BEFORE UPDATE ON purchase_receipt_lines
WHEN (SELECT state FROM purchase_receipts WHERE id = OLD.receipt_id) = 'submitted'
BEGIN
  SELECT RAISE(ABORT, 'Submitted purchase receipts are immutable');
END;
CREATE TRIGGER IF NOT EXISTS purchase_receipt_lines_submitted_immutable_delete
BEFORE DELETE ON purchase_receipt_lines
WHEN (SELECT state FROM purchase_receipts WHERE id = OLD.receipt_id) = 'submitted'
BEGIN
  SELECT RAISE(ABORT, 'Submitted purchase receipts are immutable');
END;

CREATE TABLE IF NOT EXISTS recipes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  -- One recipe per product.
  product_id INTEGER NOT NULL UNIQUE REFERENCES products(id),
  quantity REAL NOT NULL CHECK (quantity > 0),
  unit_id INTEGER REFERENCES units(id),
  mode TEXT NOT NULL DEFAULT 'batch' CHECK (mode IN ('batch', 'at_sale')),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS recipe_components (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recipe_id INTEGER NOT NULL REFERENCES recipes(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL REFERENCES products(id),
  unit_id INTEGER REFERENCES units(id),
  quantity REAL NOT NULL CHECK (quantity > 0),
  position INTEGER NOT NULL DEFAULT 0,
  UNIQUE (recipe_id, product_id)
);

CREATE TABLE IF NOT EXISTS production_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  recipe_id INTEGER NOT NULL REFERENCES recipes(id),
  location_id INTEGER NOT NULL REFERENCES locations(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  unit_id INTEGER REFERENCES units(id),
  quantity REAL NOT NULL CHECK (quantity > 0),
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'posted')),
  effective_on TEXT NOT NULL,
  posted_at TEXT,
  notes TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- posted_at is set exactly when the entry is posted.
  CHECK ((status = 'posted') = (posted_at IS NOT NULL))
);
CREATE INDEX IF NOT EXISTS idx_production_entries_list
  ON production_entries (effective_on DESC, id DESC) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS production_components (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  production_entry_id INTEGER NOT NULL REFERENCES production_entries(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL REFERENCES products(id),
  unit_id INTEGER REFERENCES units(id),
  quantity REAL NOT NULL CHECK (quantity > 0),
  position INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_production_components_entry
  ON production_components (production_entry_id, position);

-- Components an at-sale recipe consumed for one document line (of exactly one kind).
CREATE TABLE IF NOT EXISTS sale_recipe_components (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_item_id INTEGER REFERENCES invoice_items(id) ON DELETE CASCADE,
  delivery_note_item_id INTEGER REFERENCES delivery_note_items(id) ON DELETE CASCADE,
  credit_note_item_id INTEGER REFERENCES credit_note_items(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL REFERENCES products(id),
  unit_id INTEGER REFERENCES units(id),
  quantity REAL NOT NULL CHECK (quantity > 0),
  position INTEGER NOT NULL DEFAULT 0,
  CHECK ((invoice_item_id IS NOT NULL) + (delivery_note_item_id IS NOT NULL)
         + (credit_note_item_id IS NOT NULL) = 1)
);
CREATE INDEX IF NOT EXISTS idx_sale_recipe_components_invoice_item
  ON sale_recipe_components (invoice_item_id) WHERE invoice_item_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_sale_recipe_components_delivery_note_item
  ON sale_recipe_components (delivery_note_item_id) WHERE delivery_note_item_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_sale_recipe_components_credit_note_item
  ON sale_recipe_components (credit_note_item_id) WHERE credit_note_item_id IS NOT NULL;
