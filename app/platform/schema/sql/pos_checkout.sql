-- Point-of-sale receipt numbering, carts and their revisions, checkout intents and completions,
-- completed sales with receipts, payments and evidence, and the stock observations of sales.

CREATE TABLE IF NOT EXISTS pos_local_numbering (
  series TEXT PRIMARY KEY,
  installation_id TEXT NOT NULL,
  binding_sync_id TEXT NOT NULL,
  register_sync_id TEXT NOT NULL,
  sale_sequence INTEGER NOT NULL DEFAULT 0 CHECK (sale_sequence >= 0),
  return_sequence INTEGER NOT NULL DEFAULT 0 CHECK (return_sequence >= 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (installation_id, binding_sync_id)
);

-- One claim per sale or return. References and (series, kind, sequence) are looked up but not
-- unique: numbers claimed offline by two devices must both be kept.
CREATE TABLE IF NOT EXISTS pos_number_claims (
  reference TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('sale', 'return')),
  source_id TEXT NOT NULL,
  series TEXT NOT NULL,
  sequence INTEGER NOT NULL CHECK (sequence > 0),
  installation_id TEXT NOT NULL,
  binding_sync_id TEXT NOT NULL,
  register_sync_id TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (kind, source_id)
);
CREATE INDEX IF NOT EXISTS idx_pos_number_claims_reference ON pos_number_claims (reference);
CREATE INDEX IF NOT EXISTS idx_pos_number_claims_series
  ON pos_number_claims (series, kind, sequence);

CREATE TABLE IF NOT EXISTS pos_carts (
  cart_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  installation_id TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1 CHECK (revision > 0),
  content_json TEXT NOT NULL CHECK (json_valid(content_json)),
  -- The cart's price-list selection; NULL for the register's default.
  price_lists TEXT CHECK (price_lists IS NULL OR json_valid(price_lists)),
  -- 1 when restored from a backup: read-only.
  fenced INTEGER NOT NULL DEFAULT 0 CHECK (fenced IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS pos_cart_revisions (
  cart_id TEXT NOT NULL REFERENCES pos_carts(cart_id),
  revision INTEGER NOT NULL CHECK (revision > 0),
  content_json TEXT NOT NULL CHECK (json_valid(content_json)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (cart_id, revision)
);

CREATE TABLE IF NOT EXISTS pos_cart_workspaces (
  session_id INTEGER NOT NULL REFERENCES pos_sessions(id),
  cart_id TEXT NOT NULL UNIQUE REFERENCES pos_carts(cart_id),
  selected INTEGER NOT NULL DEFAULT 0 CHECK (selected IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (session_id, cart_id)
);
-- One selected cart per session: the one being sold; the others are held sales.
CREATE UNIQUE INDEX IF NOT EXISTS idx_pos_cart_workspaces_selected
  ON pos_cart_workspaces (session_id) WHERE selected = 1;

CREATE TABLE IF NOT EXISTS pos_checkout_intents (
  checkout_key TEXT PRIMARY KEY,
  cart_id TEXT NOT NULL,
  cart_revision INTEGER NOT NULL,
  intent_json TEXT NOT NULL,
  content_digest TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'prepared' CHECK (status IN ('prepared', 'uncertain', 'failed')),
  failure_code TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (cart_id, cart_revision),
  FOREIGN KEY (cart_id, cart_revision) REFERENCES pos_cart_revisions(cart_id, revision)
);

CREATE TABLE IF NOT EXISTS pos_sales (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  checkout_key TEXT NOT NULL UNIQUE,
  content_digest TEXT NOT NULL,
  session_id INTEGER NOT NULL REFERENCES pos_sessions(id),
  invoice_id INTEGER UNIQUE REFERENCES invoices(id),
  completed_at TEXT NOT NULL,
  projection_plan TEXT,
  -- The sale aggregate; NULL until the sale is complete.
  source_payload TEXT
);
CREATE INDEX IF NOT EXISTS idx_pos_sales_session ON pos_sales (session_id, completed_at);

CREATE TABLE IF NOT EXISTS pos_receipts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  sale_id INTEGER NOT NULL UNIQUE REFERENCES pos_sales(id),
  snapshot TEXT NOT NULL CHECK (json_valid(snapshot))
);

CREATE TABLE IF NOT EXISTS pos_checkout_completions (
  checkout_key TEXT PRIMARY KEY REFERENCES pos_checkout_intents(checkout_key),
  sale_id INTEGER NOT NULL UNIQUE REFERENCES pos_sales(id),
  receipt_id INTEGER NOT NULL UNIQUE REFERENCES pos_receipts(id),
  completed_at TEXT NOT NULL,
  result_json TEXT NOT NULL CHECK (json_valid(result_json))
);

CREATE TABLE IF NOT EXISTS pos_checkout_recovery_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  checkout_key TEXT NOT NULL,
  previous_status TEXT,
  failure_code TEXT,
  outcome TEXT NOT NULL CHECK (outcome IN ('completed', 'noncommitted')),
  account_id TEXT,
  database_name TEXT,
  resolved_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pos_checkout_recovery_events_key
  ON pos_checkout_recovery_events (checkout_key);

-- Money kept in the drawer per tender of a sale.
CREATE TABLE IF NOT EXISTS pos_sale_payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL REFERENCES pos_sales(id),
  payment_id INTEGER NOT NULL UNIQUE REFERENCES payments(id),
  currency TEXT NOT NULL,
  money_account_id INTEGER NOT NULL REFERENCES money_accounts(id),
  retained_minor INTEGER NOT NULL DEFAULT 0 CHECK (retained_minor >= 0)
);
CREATE INDEX IF NOT EXISTS idx_pos_sale_payments_sale ON pos_sale_payments (sale_id);

-- Facts that make a sale need review.
CREATE TABLE IF NOT EXISTS pos_sale_evidence (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL REFERENCES pos_sales(id),
  code TEXT NOT NULL,
  detail TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_pos_sale_evidence_sale ON pos_sale_evidence (sale_id);

CREATE TABLE IF NOT EXISTS pos_inventory_observations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL REFERENCES pos_sales(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  location_id INTEGER REFERENCES locations(id),
  source_kind TEXT NOT NULL,
  source_id INTEGER,
  source_item_id INTEGER,
  -- The readable reference of the sale the stock left with.
  source_reference TEXT,
  quantity REAL NOT NULL CHECK (quantity > 0),
  effective_at TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_pos_inventory_observations_sale
  ON pos_inventory_observations (sale_id);
CREATE INDEX IF NOT EXISTS idx_pos_inventory_observations_product
  ON pos_inventory_observations (product_id, location_id, effective_at);

-- Checkout facts: what was frozen, completed or recovered is never rewritten.
CREATE TRIGGER IF NOT EXISTS pos_number_claims_immutable_update
BEFORE UPDATE ON pos_number_claims
BEGIN
  SELECT RAISE(ABORT, 'POS number claims are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_number_claims_immutable_delete
BEFORE DELETE ON pos_number_claims
BEGIN
  SELECT RAISE(ABORT, 'POS number claims are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_cart_revisions_immutable_update
BEFORE UPDATE ON pos_cart_revisions
BEGIN
  SELECT RAISE(ABORT, 'POS cart revisions are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_cart_revisions_immutable_delete
BEFORE DELETE ON pos_cart_revisions
BEGIN
  SELECT RAISE(ABORT, 'POS cart revisions are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_checkout_intents_immutable_update
BEFORE UPDATE OF checkout_key, cart_id, cart_revision, intent_json, content_digest ON pos_checkout_intents
BEGIN
  SELECT RAISE(ABORT, 'POS checkout intents are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_checkout_intents_immutable_delete
BEFORE DELETE ON pos_checkout_intents
BEGIN
  SELECT RAISE(ABORT, 'POS checkout intents are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_checkout_completions_immutable_update
BEFORE UPDATE ON pos_checkout_completions
BEGIN
  SELECT RAISE(ABORT, 'POS checkout completions are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_checkout_completions_immutable_delete
BEFORE DELETE ON pos_checkout_completions
BEGIN
  SELECT RAISE(ABORT, 'POS checkout completions are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_checkout_recovery_events_immutable_update
BEFORE UPDATE ON pos_checkout_recovery_events
BEGIN
  SELECT RAISE(ABORT, 'POS checkout recovery events are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_checkout_recovery_events_immutable_delete
BEFORE DELETE ON pos_checkout_recovery_events
BEGIN
  SELECT RAISE(ABORT, 'POS checkout recovery events are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_inventory_observations_immutable_update
BEFORE UPDATE ON pos_inventory_observations
BEGIN
  SELECT RAISE(ABORT, 'POS inventory observations are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_inventory_observations_immutable_delete
BEFORE DELETE ON pos_inventory_observations
BEGIN
  SELECT RAISE(ABORT, 'POS inventory observations are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_sales_immutable_update
BEFORE UPDATE ON pos_sales
WHEN OLD.source_payload IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'POS sales are immutable once complete');
END;
CREATE TRIGGER IF NOT EXISTS pos_sales_immutable_delete
BEFORE DELETE ON pos_sales
WHEN OLD.source_payload IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'POS sales are immutable once complete');
END;

-- What a completed sale projected into the documents, payments, allocations and stock is part of
-- the sale: corrections are linked facts (returns, exchanges), never edits.
CREATE TRIGGER IF NOT EXISTS pos_projection_invoices_update
BEFORE UPDATE ON invoices
WHEN EXISTS (SELECT 1 FROM pos_sales AS sale WHERE sale.source_payload IS NOT NULL AND sale.invoice_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_invoices_delete
BEFORE DELETE ON invoices
WHEN EXISTS (SELECT 1 FROM pos_sales AS sale WHERE sale.source_payload IS NOT NULL AND sale.invoice_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_invoice_items_update
BEFORE UPDATE ON invoice_items
WHEN EXISTS (SELECT 1 FROM pos_sales AS sale WHERE sale.source_payload IS NOT NULL AND sale.invoice_id = OLD.invoice_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_invoice_items_delete
BEFORE DELETE ON invoice_items
WHEN EXISTS (SELECT 1 FROM pos_sales AS sale WHERE sale.source_payload IS NOT NULL AND sale.invoice_id = OLD.invoice_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_payments_update
BEFORE UPDATE ON payments
WHEN EXISTS (SELECT 1 FROM pos_sale_payments AS paid JOIN pos_sales AS sale ON sale.id = paid.sale_id
              WHERE sale.source_payload IS NOT NULL AND paid.payment_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_payments_delete
BEFORE DELETE ON payments
WHEN EXISTS (SELECT 1 FROM pos_sale_payments AS paid JOIN pos_sales AS sale ON sale.id = paid.sale_id
              WHERE sale.source_payload IS NOT NULL AND paid.payment_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_payment_allocations_update
BEFORE UPDATE ON payment_allocations
WHEN EXISTS (SELECT 1 FROM pos_sale_payments AS paid JOIN pos_sales AS sale ON sale.id = paid.sale_id
              WHERE sale.source_payload IS NOT NULL AND paid.payment_id = OLD.payment_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_payment_allocations_delete
BEFORE DELETE ON payment_allocations
WHEN EXISTS (SELECT 1 FROM pos_sale_payments AS paid JOIN pos_sales AS sale ON sale.id = paid.sale_id
              WHERE sale.source_payload IS NOT NULL AND paid.payment_id = OLD.payment_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_inventory_events_update
BEFORE UPDATE ON inventory_events
WHEN OLD.source_kind = 'invoice'
  AND EXISTS (SELECT 1 FROM pos_sales AS sale WHERE sale.source_payload IS NOT NULL AND sale.invoice_id = OLD.source_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_inventory_events_delete
BEFORE DELETE ON inventory_events
WHEN OLD.source_kind = 'invoice'
  AND EXISTS (SELECT 1 FROM pos_sales AS sale WHERE sale.source_payload IS NOT NULL AND sale.invoice_id = OLD.source_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
