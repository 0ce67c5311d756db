-- Inventory and fiscal periods, their closes with frozen evidence, reopenings and dependencies;
-- physical counts and stock reconciliations.

CREATE TABLE IF NOT EXISTS accounting_periods (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('inventory', 'fiscal')),
  starts_on TEXT NOT NULL,
  ends_on TEXT NOT NULL,
  predecessor_sync_id TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (starts_on <= ends_on)
);
-- Periods of one kind never start on the same day (inventory periods never overlap at all).
CREATE UNIQUE INDEX IF NOT EXISTS idx_accounting_periods_start
  ON accounting_periods (kind, starts_on);

CREATE TABLE IF NOT EXISTS accounting_closes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  period_id INTEGER NOT NULL REFERENCES accounting_periods(id),
  kind TEXT NOT NULL CHECK (kind IN ('inventory', 'fiscal')),
  state TEXT NOT NULL DEFAULT 'draft'
    CHECK (state IN ('draft', 'reviewed', 'closed', 'superseded')),
  revision INTEGER NOT NULL CHECK (revision > 0),
  policy_revision_sync_id TEXT,
  evidence_digest TEXT,
  source_digest TEXT,
  evidence_page_count INTEGER NOT NULL DEFAULT 0 CHECK (evidence_page_count >= 0),
  reviewed_at TEXT,
  approved_at TEXT,
  approved_by TEXT,
  coordination_token TEXT,
  coordination_basis_seq INTEGER,
  superseded_at TEXT,
  correction_reason TEXT,
  -- Amounts in storage units of the business currency.
  opening_minor INTEGER NOT NULL DEFAULT 0,
  purchases_gross_minor INTEGER NOT NULL DEFAULT 0,
  discounts_minor INTEGER NOT NULL DEFAULT 0,
  closing_minor INTEGER NOT NULL DEFAULT 0,
  inventory_gl_minor INTEGER NOT NULL DEFAULT 0,
  shortage_minor INTEGER NOT NULL DEFAULT 0,
  gain_minor INTEGER NOT NULL DEFAULT 0,
  write_down_minor INTEGER NOT NULL DEFAULT 0,
  write_down_release_minor INTEGER NOT NULL DEFAULT 0,
  allowance_end_minor INTEGER NOT NULL DEFAULT 0,
  allowance_sale_release_minor INTEGER NOT NULL DEFAULT 0,
  allowance_shortage_release_minor INTEGER NOT NULL DEFAULT 0,
  ending_gross_minor INTEGER NOT NULL DEFAULT 0,
  inward_freight_minor INTEGER NOT NULL DEFAULT 0,
  -- 1 once every device of the business confirmed the close.
  devices_confirmed INTEGER NOT NULL DEFAULT 0 CHECK (devices_confirmed IN (0, 1)),
  currency TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (period_id, revision)
);
CREATE INDEX IF NOT EXISTS idx_accounting_closes_state ON accounting_closes (kind, state);

-- Frozen evidence pages of a close.
CREATE TABLE IF NOT EXISTS accounting_close_evidence (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  close_sync_id TEXT NOT NULL,
  page_index INTEGER NOT NULL CHECK (page_index >= 0),
  content_digest TEXT NOT NULL,
  content_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (close_sync_id, page_index)
);

CREATE TABLE IF NOT EXISTS accounting_close_reopenings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  close_sync_id TEXT NOT NULL,
  reason TEXT NOT NULL,
  actor_sync_id TEXT,
  coordination_token TEXT,
  coordination_basis_seq INTEGER,
  occurred_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_accounting_close_reopenings_close
  ON accounting_close_reopenings (close_sync_id);

CREATE TABLE IF NOT EXISTS accounting_close_dependencies (
  close_id INTEGER NOT NULL REFERENCES accounting_closes(id) ON DELETE CASCADE,
  depends_on_close_id INTEGER NOT NULL REFERENCES accounting_closes(id),
  PRIMARY KEY (close_id, depends_on_close_id),
  CHECK (close_id != depends_on_close_id)
);

CREATE TABLE IF NOT EXISTS inventory_counts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  effective_on TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'draft' CHECK (state IN ('draft', 'posted', 'superseded')),
  source_revision TEXT,
  line_count INTEGER NOT NULL DEFAULT 0 CHECK (line_count >= 0),
  page_count INTEGER NOT NULL DEFAULT 0 CHECK (page_count >= 0),
  page_digest TEXT,
  supersedes_sync_id TEXT UNIQUE,
  correction_reason TEXT,
  correction_actor_sync_id TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  posted_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_inventory_counts_effective_on
  ON inventory_counts (effective_on, state);

CREATE TABLE IF NOT EXISTS inventory_count_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  count_id INTEGER NOT NULL REFERENCES inventory_counts(id) ON DELETE CASCADE,
  product_sync_id TEXT NOT NULL,
  location_sync_id TEXT NOT NULL,
  counted_qty REAL NOT NULL CHECK (counted_qty >= 0),
  expected_qty REAL,
  gain_unit_cost_minor INTEGER,
  cost_status TEXT CHECK (cost_status IS NULL OR cost_status IN ('known', 'unknown')),
  base_cost_minor INTEGER,
  source_revision TEXT,
  UNIQUE (count_id, product_sync_id, location_sync_id)
);

CREATE TABLE IF NOT EXISTS inventory_count_pages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  -- <count sync id>:page:<n>
  sync_id TEXT NOT NULL UNIQUE,
  count_sync_id TEXT NOT NULL,
  page_index INTEGER NOT NULL CHECK (page_index >= 0),
  content_digest TEXT NOT NULL,
  content_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (count_sync_id, page_index)
);

CREATE TABLE IF NOT EXISTS inventory_reconciliations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  effective_on TEXT NOT NULL,
  currency TEXT NOT NULL,
  purpose TEXT NOT NULL DEFAULT 'stock_reconciliation'
    CHECK (purpose IN ('opening_stock', 'stock_reconciliation')),
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'posted', 'cancelled')),
  reason TEXT,
  cancellation_reason TEXT,
  revision INTEGER NOT NULL DEFAULT 1 CHECK (revision > 0),
  legacy INTEGER NOT NULL DEFAULT 0 CHECK (legacy IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  posted_at TEXT,
  cancelled_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_inventory_reconciliations_list
  ON inventory_reconciliations (effective_on DESC, id DESC);

CREATE TABLE IF NOT EXISTS inventory_reconciliation_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  reconciliation_id INTEGER NOT NULL REFERENCES inventory_reconciliations(id) ON DELETE CASCADE,
  position INTEGER NOT NULL CHECK (position >= 0),
  product_id INTEGER NOT NULL REFERENCES products(id),
  location_id INTEGER NOT NULL REFERENCES locations(id),
  quantity REAL NOT NULL CHECK (quantity >= 0),
  unit_cost_minor INTEGER NOT NULL DEFAULT 0 CHECK (unit_cost_minor >= 0),
  product_name_snapshot TEXT NOT NULL DEFAULT '',
  location_name_snapshot TEXT NOT NULL DEFAULT '',
  -- The movement the line posted.
  event_sync_id TEXT UNIQUE,
  expected_quantity REAL,
  UNIQUE (reconciliation_id, position)
);

-- Evidence pages are the frozen basis of a close or count: written once, never changed.
CREATE TRIGGER IF NOT EXISTS accounting_close_evidence_immutable_update
BEFORE UPDATE ON accounting_close_evidence
BEGIN
  SELECT RAISE(ABORT, 'Inventory close evidence is immutable');
END;
CREATE TRIGGER IF NOT EXISTS accounting_close_evidence_immutable_delete
BEFORE DELETE ON accounting_close_evidence
BEGIN
  SELECT RAISE(ABORT, 'Inventory close evidence is immutable');
END;
CREATE TRIGGER IF NOT EXISTS inventory_count_pages_immutable_update
BEFORE UPDATE ON inventory_count_pages
BEGIN
  SELECT RAISE(ABORT, 'Inventory count pages are immutable');
END;
CREATE TRIGGER IF NOT EXISTS inventory_count_pages_immutable_delete
BEFORE DELETE ON inventory_count_pages
BEGIN
  SELECT RAISE(ABORT, 'Inventory count pages are immutable');
END;
