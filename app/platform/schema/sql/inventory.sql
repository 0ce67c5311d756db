-- Inventory: stock movements (facts), the cost layers and issues derived from them, valuation
-- state, inventory ledger sources, valuation adjustments, landed costs, inventory method
-- revisions, reorder settings and alerts.

CREATE TABLE IF NOT EXISTS inventory_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  product_id INTEGER NOT NULL REFERENCES products(id),
  location_id INTEGER REFERENCES locations(id),
  -- Positive in, negative out; a movement of nothing is not a movement.
  quantity REAL NOT NULL CHECK (quantity != 0),
  unit_cost_minor INTEGER,
  event_kind TEXT NOT NULL CHECK (event_kind IN (
    'opening_balance', 'sale', 'purchase', 'sale_return', 'purchase_return', 'adjustment',
    'manual', 'transfer_in', 'transfer_out', 'transfer_reversal', 'production_in',
    'production_out')),
  source_kind TEXT NOT NULL CHECK (source_kind IN (
    'product', 'invoice', 'delivery_note', 'bill', 'credit_note', 'debit_note', 'adjustment',
    'manual', 'inventory_transfer', 'production_entry', 'purchase_receipt', 'pos_exchange')),
  source_event TEXT NOT NULL DEFAULT 'document'
    CHECK (source_event IN ('opening_balance', 'document', 'manual')),
  source_id INTEGER,
  source_line_id INTEGER,
  paired_event_id INTEGER REFERENCES inventory_events(id),
  transfer_group_id TEXT,
  notes TEXT,
  effective_on TEXT,
  base_currency TEXT,
  reconciliation_sync_id TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- The order in which valuation applies the movement (date, time, priority, order key).
  stock_sort_key TEXT,
  -- A receipt's cost in base storage units when known (purchases, opening, manual in).
  base_total_cost_minor INTEGER,
  -- The invoice a sale return restores, or the bill a purchase return goes back to.
  return_source_id INTEGER
);
CREATE INDEX IF NOT EXISTS idx_inventory_events_stock_order
  ON inventory_events (product_id, stock_sort_key) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_inventory_events_product_location
  ON inventory_events (product_id, location_id) WHERE archived_at IS NULL;
-- A document (or a product's opening stock) has one live movement per product, location and kind.
CREATE UNIQUE INDEX IF NOT EXISTS idx_inventory_events_active_source
  ON inventory_events (source_kind, source_id, product_id, location_id, event_kind)
  WHERE archived_at IS NULL AND source_id IS NOT NULL
    AND source_kind IN ('invoice', 'delivery_note', 'bill', 'credit_note', 'debit_note', 'product');
CREATE INDEX IF NOT EXISTS idx_inventory_events_source
  ON inventory_events (source_kind, source_id);
-- A product's production movements, for the products linked to it by production: without it every
-- save of a product with a long history read all its movements to find the few production ones.
CREATE INDEX IF NOT EXISTS idx_inventory_events_production
  ON inventory_events (product_id, source_id)
  WHERE source_kind = 'production_entry' AND archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_inventory_events_created_at
  ON inventory_events (created_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_inventory_events_reconciliation
  ON inventory_events (reconciliation_sync_id) WHERE reconciliation_sync_id IS NOT NULL;

-- The stock reconciliation that posted a movement stays its source for good.
CREATE TRIGGER IF NOT EXISTS inventory_events_reconciliation_immutable
BEFORE UPDATE OF reconciliation_sync_id ON inventory_events
WHEN OLD.reconciliation_sync_id IS NOT NULL
  AND NEW.reconciliation_sync_id IS NOT OLD.reconciliation_sync_id
BEGIN
  SELECT RAISE(ABORT,
    'Posted stock reconciliations are immutable. Create a new reconciliation to correct the count.');
END;

CREATE TABLE IF NOT EXISTS inventory_receipt_layers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  location_id INTEGER REFERENCES locations(id),
  source_kind TEXT NOT NULL,
  source_id INTEGER,
  source_item_id INTEGER,
  source_event TEXT,
  received_qty REAL NOT NULL CHECK (received_qty > 0),
  remaining_qty REAL NOT NULL CHECK (remaining_qty >= 0),
  unit_cost_minor INTEGER,
  cost_status TEXT NOT NULL DEFAULT 'known' CHECK (cost_status IN ('known', 'unknown')),
  currency TEXT,
  base_unit_cost_minor INTEGER,
  base_cost_status TEXT NOT NULL DEFAULT 'known' CHECK (base_cost_status IN ('known', 'unknown')),
  base_currency TEXT,
  base_total_cost_minor INTEGER,
  remaining_base_cost_minor INTEGER,
  remaining_landed_cost_minor INTEGER NOT NULL DEFAULT 0,
  -- The part of the net-realisable-value allowance that still sits on the layer.
  remaining_allowance_minor INTEGER NOT NULL DEFAULT 0,
  effective_at TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- The stock order key of the fact that opened the layer.
  replay_key TEXT
);
CREATE INDEX IF NOT EXISTS idx_inventory_receipt_layers_fifo
  ON inventory_receipt_layers (product_id, location_id, effective_at, id);
-- The open layers of a product, which an appended save starts from.
CREATE INDEX IF NOT EXISTS idx_inventory_receipt_layers_open
  ON inventory_receipt_layers (product_id, id) WHERE remaining_qty > 0;
CREATE INDEX IF NOT EXISTS idx_inventory_receipt_layers_source
  ON inventory_receipt_layers (source_kind, source_id, source_item_id);

CREATE TABLE IF NOT EXISTS inventory_issue_allocations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  location_id INTEGER REFERENCES locations(id),
  source_kind TEXT NOT NULL,
  source_id INTEGER,
  source_item_id INTEGER,
  layer_id INTEGER NOT NULL REFERENCES inventory_receipt_layers(id) ON DELETE CASCADE,
  quantity REAL NOT NULL CHECK (quantity > 0),
  unit_cost_minor INTEGER,
  total_cost_minor INTEGER,
  cost_status TEXT NOT NULL DEFAULT 'known' CHECK (cost_status IN ('known', 'unknown')),
  base_unit_cost_minor INTEGER,
  base_total_cost_minor INTEGER,
  base_cost_status TEXT NOT NULL DEFAULT 'known' CHECK (base_cost_status IN ('known', 'unknown')),
  base_currency TEXT,
  effective_at TEXT NOT NULL,
  -- The share of the layer's valuation allowance that this issue released.
  allowance_release_minor INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- The stock order key of the fact whose application made the allocation.
  replay_key TEXT
);
CREATE INDEX IF NOT EXISTS idx_inventory_issue_allocations_source
  ON inventory_issue_allocations (source_kind, source_id, source_item_id);
CREATE INDEX IF NOT EXISTS idx_inventory_issue_allocations_layer
  ON inventory_issue_allocations (layer_id);
CREATE INDEX IF NOT EXISTS idx_inventory_issue_allocations_product
  ON inventory_issue_allocations (product_id, location_id, effective_at);

CREATE TABLE IF NOT EXISTS inventory_unresolved_issues (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  location_id INTEGER REFERENCES locations(id),
  source_kind TEXT NOT NULL,
  source_id INTEGER,
  source_item_id INTEGER,
  quantity REAL NOT NULL CHECK (quantity > 0),
  effective_at TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  replay_key TEXT
);
CREATE INDEX IF NOT EXISTS idx_inventory_unresolved_issues_product
  ON inventory_unresolved_issues (product_id, location_id, effective_at);
CREATE INDEX IF NOT EXISTS idx_inventory_unresolved_issues_source
  ON inventory_unresolved_issues (source_kind, source_id, source_item_id);

-- Where a product's replay stood just before the first fact whose stock order key is
-- checkpoint_key: its open layers (stored ids and what remained of each) and its open unresolved
-- issues, as JSON. A backdated change replays only from the last checkpoint before it; triggers
-- below drop every checkpoint that a change of the facts makes stale.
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

CREATE TABLE IF NOT EXISTS inventory_valuation_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  needs_rebuild INTEGER NOT NULL DEFAULT 0 CHECK (needs_rebuild IN (0, 1)),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- Each row owns one journal entry (source kind inventory_gl, event inventory).
CREATE TABLE IF NOT EXISTS inventory_gl_sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  source_kind TEXT NOT NULL,
  source_id INTEGER NOT NULL,
  component TEXT NOT NULL CHECK (component IN ('receipt', 'issue')),
  base_currency TEXT NOT NULL,
  effective_at TEXT NOT NULL,
  posting_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (product_id, source_kind, source_id, component, base_currency, effective_at)
);

CREATE TABLE IF NOT EXISTS legacy_document_stock (
  source_kind TEXT NOT NULL
    CHECK (source_kind IN ('invoice', 'bill', 'delivery_note', 'credit_note', 'debit_note')),
  source_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  tracked INTEGER NOT NULL CHECK (tracked IN (0, 1)),
  PRIMARY KEY (source_kind, source_id, product_id)
);
CREATE INDEX IF NOT EXISTS idx_legacy_document_stock_product ON legacy_document_stock (product_id);
-- Switching a product's stock tracking freezes, for every submitted document holding it, whether
-- that document moves its stock (the setting it was submitted under); a row already there stays.
-- Invoices, bills and credit notes only when posted by the older rules: classified ones carry the
-- decision on their lines.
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

CREATE TABLE IF NOT EXISTS inventory_policy_revisions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  revision INTEGER NOT NULL UNIQUE CHECK (revision > 0),
  method TEXT NOT NULL CHECK (method IN ('periodic', 'perpetual')),
  effective_from TEXT NOT NULL UNIQUE,
  predecessor_sync_id TEXT,
  boundary_close_sync_id TEXT,
  reason TEXT NOT NULL,
  approved_at TEXT NOT NULL,
  actor_sync_id TEXT,
  coordination_token TEXT,
  coordination_basis_seq INTEGER,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS inventory_value_adjustments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  product_sync_id TEXT NOT NULL,
  location_sync_id TEXT NOT NULL,
  effective_on TEXT NOT NULL,
  amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
  currency TEXT NOT NULL,
  reason TEXT NOT NULL,
  source_revision TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'posted' CHECK (state IN ('posted', 'reversed')),
  reversal_sync_id TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
-- One reversal per value adjustment.
CREATE UNIQUE INDEX IF NOT EXISTS idx_inventory_value_adjustments_reversal
  ON inventory_value_adjustments (reversal_sync_id) WHERE reversal_sync_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_inventory_value_adjustments_product
  ON inventory_value_adjustments (product_sync_id, location_sync_id, effective_on);

CREATE TABLE IF NOT EXISTS inventory_nrv_evidence (
  adjustment_id INTEGER PRIMARY KEY REFERENCES inventory_value_adjustments(id) ON DELETE CASCADE,
  expected_selling_minor INTEGER NOT NULL CHECK (expected_selling_minor >= 0),
  completion_and_selling_minor INTEGER NOT NULL CHECK (completion_and_selling_minor >= 0),
  recovers_sync_id TEXT
);

CREATE TABLE IF NOT EXISTS inventory_landed_costs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  charge_bill_sync_id TEXT NOT NULL,
  charge_line_number INTEGER NOT NULL,
  receipt_bill_sync_id TEXT NOT NULL,
  receipt_line_number INTEGER NOT NULL,
  receipt_item_id INTEGER,
  product_sync_id TEXT NOT NULL,
  location_sync_id TEXT NOT NULL,
  policy_sync_id TEXT NOT NULL,
  effective_on TEXT NOT NULL,
  received_qty REAL NOT NULL CHECK (received_qty > 0),
  on_hand_qty REAL NOT NULL CHECK (on_hand_qty >= 0 AND on_hand_qty <= received_qty),
  amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
  receipt_cost_minor INTEGER NOT NULL,
  on_hand_minor INTEGER NOT NULL CHECK (on_hand_minor >= 0 AND on_hand_minor <= amount_minor),
  sales_evidence_json TEXT NOT NULL DEFAULT '[]',
  currency TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (charge_bill_sync_id, charge_line_number)
);
CREATE INDEX IF NOT EXISTS idx_inventory_landed_costs_receipt
  ON inventory_landed_costs (receipt_bill_sync_id, receipt_line_number);
-- A landed charge sorts after every fact of its day.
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

CREATE TABLE IF NOT EXISTS inventory_conversion_rebindings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  policy_sync_id TEXT NOT NULL REFERENCES inventory_policy_revisions(sync_id),
  prior_close_sync_id TEXT NOT NULL,
  replacement_close_sync_id TEXT NOT NULL,
  reason TEXT NOT NULL,
  actor_sync_id TEXT,
  occurred_at TEXT NOT NULL,
  coordination_token TEXT,
  coordination_basis_seq INTEGER,
  UNIQUE (policy_sync_id, prior_close_sync_id),
  UNIQUE (policy_sync_id, replacement_close_sync_id)
);

CREATE TABLE IF NOT EXISTS product_location_settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  location_id INTEGER NOT NULL REFERENCES locations(id),
  min_stock_quantity REAL,
  max_stock_quantity REAL,
  reorder_quantity REAL,
  alerts_enabled INTEGER NOT NULL DEFAULT 0 CHECK (alerts_enabled IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (product_id, location_id)
);

CREATE TABLE IF NOT EXISTS reordering_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  -- Synchronised as stock alerts.
  sync_id TEXT NOT NULL UNIQUE,
  product_id INTEGER NOT NULL UNIQUE REFERENCES products(id) ON DELETE CASCADE,
  threshold_quantity REAL NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS product_low_stock_states (
  product_id INTEGER PRIMARY KEY REFERENCES products(id) ON DELETE CASCADE,
  alert_active INTEGER NOT NULL DEFAULT 0 CHECK (alert_active IN (0, 1)),
  last_triggered_at TEXT,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- Created with the inventory close foundation and kept empty: no operation uses it.
CREATE TABLE IF NOT EXISTS inventory_coordination_requests (
  action_sync_id TEXT PRIMARY KEY,
  token TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
