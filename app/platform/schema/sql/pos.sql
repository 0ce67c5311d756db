-- Point-of-sale registers, their payment accounts, price lists and excluded categories, device
-- bindings and hand-overs, sessions, closures, cash reconciliation, drawer payments of credit
-- notes and reviews of stock conflicts. Bindings, releases, sessions, closures and reviews are
-- facts shared with the business: written once, never changed.

CREATE TABLE IF NOT EXISTS pos_registers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL CHECK (length(name) BETWEEN 1 AND 120),
  location_id INTEGER NOT NULL REFERENCES locations(id),
  price_list_id INTEGER REFERENCES price_lists(id),
  default_currency TEXT NOT NULL,
  default_customer_id INTEGER REFERENCES parties(id),
  receipt_header TEXT NOT NULL DEFAULT '' CHECK (length(receipt_header) <= 1000),
  receipt_footer TEXT NOT NULL DEFAULT '' CHECK (length(receipt_footer) <= 1000),
  created_install_id TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1 CHECK (revision > 0),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- The register's payment accounts, keyed by register and money account (several accounts of one
-- currency may serve as different tenders).
CREATE TABLE IF NOT EXISTS pos_register_cash_accounts (
  register_id INTEGER NOT NULL REFERENCES pos_registers(id) ON DELETE CASCADE,
  currency TEXT NOT NULL,
  money_account_id INTEGER NOT NULL REFERENCES money_accounts(id),
  PRIMARY KEY (register_id, money_account_id)
);

CREATE TABLE IF NOT EXISTS pos_register_additional_price_lists (
  register_id INTEGER NOT NULL REFERENCES pos_registers(id) ON DELETE CASCADE,
  price_list_id INTEGER NOT NULL REFERENCES price_lists(id),
  PRIMARY KEY (register_id, price_list_id)
);

CREATE TABLE IF NOT EXISTS pos_register_disallowed_categories (
  register_id INTEGER NOT NULL REFERENCES pos_registers(id) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES categories(id),
  PRIMARY KEY (register_id, category_id)
);

CREATE TABLE IF NOT EXISTS pos_register_bindings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  register_id INTEGER NOT NULL REFERENCES pos_registers(id),
  epoch INTEGER NOT NULL CHECK (epoch > 0),
  previous_binding_id INTEGER REFERENCES pos_register_bindings(id),
  owner_install_id TEXT NOT NULL,
  bound_at TEXT NOT NULL,
  source_payload TEXT NOT NULL CHECK (json_valid(source_payload))
);
CREATE INDEX IF NOT EXISTS idx_pos_register_bindings_register
  ON pos_register_bindings (register_id, epoch);

CREATE TABLE IF NOT EXISTS pos_register_binding_releases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  binding_id INTEGER NOT NULL REFERENCES pos_register_bindings(id),
  releasing_install_id TEXT NOT NULL,
  next_owner_install_id TEXT,
  released_at TEXT NOT NULL,
  source_payload TEXT NOT NULL CHECK (json_valid(source_payload))
);
CREATE INDEX IF NOT EXISTS idx_pos_register_binding_releases_binding
  ON pos_register_binding_releases (binding_id);

-- Bindings copied into this installation by a restore: they may not authorise new writes.
CREATE TABLE IF NOT EXISTS pos_local_binding_fences (
  binding_sync_id TEXT NOT NULL,
  install_id TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (binding_sync_id, install_id)
);

CREATE TABLE IF NOT EXISTS pos_local_workspace (
  install_id TEXT PRIMARY KEY,
  register_id INTEGER REFERENCES pos_registers(id),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS pos_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  register_id INTEGER NOT NULL REFERENCES pos_registers(id),
  binding_id INTEGER NOT NULL REFERENCES pos_register_bindings(id),
  location_id INTEGER NOT NULL REFERENCES locations(id),
  opened_install_id TEXT NOT NULL,
  cashier_name TEXT,
  cashier_user_id TEXT,
  policy_version INTEGER,
  opened_at TEXT NOT NULL,
  register_snapshot TEXT NOT NULL CHECK (json_valid(register_snapshot)),
  opening_cash TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(opening_cash)),
  note TEXT CHECK (note IS NULL OR length(note) <= 1000),
  source_payload TEXT NOT NULL CHECK (json_valid(source_payload))
);
CREATE INDEX IF NOT EXISTS idx_pos_sessions_register ON pos_sessions (register_id, opened_at);

CREATE TABLE IF NOT EXISTS pos_session_closures (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL REFERENCES pos_sessions(id),
  closed_install_id TEXT NOT NULL,
  closed_at TEXT NOT NULL,
  closing_cash TEXT NOT NULL CHECK (json_valid(closing_cash)),
  note TEXT CHECK (note IS NULL OR length(note) <= 1000),
  source_payload TEXT NOT NULL CHECK (json_valid(source_payload))
);
CREATE INDEX IF NOT EXISTS idx_pos_session_closures_session ON pos_session_closures (session_id);

CREATE TABLE IF NOT EXISTS pos_reconciliations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  closure_id INTEGER NOT NULL REFERENCES pos_session_closures(id),
  previous_id INTEGER REFERENCES pos_reconciliations(id),
  evidence_json TEXT NOT NULL,
  cash_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (closure_id, evidence_json)
);

-- Cash refunds of ordinary credit notes paid out of an open drawer.
CREATE TABLE IF NOT EXISTS pos_credit_note_drawer_payments (
  payment_id INTEGER PRIMARY KEY REFERENCES payments(id),
  credit_note_id INTEGER NOT NULL REFERENCES credit_notes(id),
  session_id INTEGER NOT NULL REFERENCES pos_sessions(id)
);
CREATE INDEX IF NOT EXISTS idx_pos_credit_note_drawer_payments_session
  ON pos_credit_note_drawer_payments (session_id);

CREATE TABLE IF NOT EXISTS pos_conflict_reviews (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  case_key TEXT NOT NULL,
  evidence TEXT NOT NULL,
  register_sync_id TEXT,
  session_sync_id TEXT,
  installation_id TEXT NOT NULL,
  cashier_user_id TEXT,
  actor_name TEXT,
  reviewed_at TEXT NOT NULL,
  source_payload TEXT NOT NULL CHECK (json_valid(source_payload))
);
CREATE INDEX IF NOT EXISTS idx_pos_conflict_reviews_case ON pos_conflict_reviews (case_key);

CREATE TRIGGER IF NOT EXISTS pos_register_bindings_immutable_update
BEFORE UPDATE ON pos_register_bindings
BEGIN
  SELECT RAISE(ABORT, 'POS register bindings are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_register_bindings_immutable_delete
BEFORE DELETE ON pos_register_bindings
BEGIN
  SELECT RAISE(ABORT, 'POS register bindings are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_register_binding_releases_immutable_update
BEFORE UPDATE ON pos_register_binding_releases
BEGIN
  SELECT RAISE(ABORT, 'POS register binding releases are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_register_binding_releases_immutable_delete
BEFORE DELETE ON pos_register_binding_releases
BEGIN
  SELECT RAISE(ABORT, 'POS register binding releases are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_sessions_immutable_update
BEFORE UPDATE ON pos_sessions
BEGIN
  SELECT RAISE(ABORT, 'POS sessions are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_sessions_immutable_delete
BEFORE DELETE ON pos_sessions
BEGIN
  SELECT RAISE(ABORT, 'POS sessions are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_session_closures_immutable_update
BEFORE UPDATE ON pos_session_closures
BEGIN
  SELECT RAISE(ABORT, 'POS session closures are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_session_closures_immutable_delete
BEFORE DELETE ON pos_session_closures
BEGIN
  SELECT RAISE(ABORT, 'POS session closures are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_conflict_reviews_immutable_update
BEFORE UPDATE ON pos_conflict_reviews
BEGIN
  SELECT RAISE(ABORT, 'POS conflict reviews are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_conflict_reviews_immutable_delete
BEFORE DELETE ON pos_conflict_reviews
BEGIN
  SELECT RAISE(ABORT, 'POS conflict reviews are immutable');
END;
