-- Point-of-sale returns (drafts, intents, completed returns with lines, refunds, receipts and
-- evidence) and exchanges.

CREATE TABLE IF NOT EXISTS pos_return_drafts (
  draft_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  installation_id TEXT NOT NULL,
  cashier_user_id TEXT,
  sale_id INTEGER NOT NULL REFERENCES pos_sales(id),
  session_id INTEGER NOT NULL REFERENCES pos_sessions(id),
  selection_json TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(selection_json)),
  revision INTEGER NOT NULL DEFAULT 1 CHECK (revision > 0),
  -- 1 when restored from a backup: read-only.
  fenced INTEGER NOT NULL DEFAULT 0 CHECK (fenced IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_pos_return_drafts_sale ON pos_return_drafts (sale_id);

CREATE TABLE IF NOT EXISTS pos_return_intents (
  operation_key TEXT PRIMARY KEY,
  draft_id TEXT NOT NULL REFERENCES pos_return_drafts(draft_id),
  revision INTEGER NOT NULL CHECK (revision > 0),
  intent_json TEXT NOT NULL,
  content_digest TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'prepared' CHECK (status IN ('prepared', 'cancelled')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (draft_id, revision)
);

CREATE TABLE IF NOT EXISTS pos_returns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  operation_key TEXT NOT NULL UNIQUE,
  sale_id INTEGER NOT NULL REFERENCES pos_sales(id),
  session_id INTEGER NOT NULL REFERENCES pos_sessions(id),
  credit_note_id INTEGER UNIQUE REFERENCES credit_notes(id),
  completed_at TEXT NOT NULL,
  projection_plan TEXT,
  -- The return aggregate; NULL until the return is complete.
  source_payload TEXT
);
CREATE INDEX IF NOT EXISTS idx_pos_returns_sale ON pos_returns (sale_id);
CREATE INDEX IF NOT EXISTS idx_pos_returns_session ON pos_returns (session_id, completed_at);

CREATE TABLE IF NOT EXISTS pos_return_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_id INTEGER NOT NULL REFERENCES pos_returns(id),
  line_id TEXT NOT NULL,
  ordinal INTEGER NOT NULL CHECK (ordinal >= 0),
  quantity REAL NOT NULL CHECK (quantity > 0),
  net_minor INTEGER NOT NULL DEFAULT 0 CHECK (net_minor >= 0),
  UNIQUE (return_id, line_id)
);

CREATE TABLE IF NOT EXISTS pos_return_payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_id INTEGER NOT NULL REFERENCES pos_returns(id),
  payment_id INTEGER NOT NULL UNIQUE REFERENCES payments(id),
  tender_ordinal INTEGER NOT NULL CHECK (tender_ordinal >= 0),
  currency TEXT NOT NULL,
  money_account_id INTEGER NOT NULL REFERENCES money_accounts(id),
  refunded_minor INTEGER NOT NULL CHECK (refunded_minor > 0)
);
CREATE INDEX IF NOT EXISTS idx_pos_return_payments_return ON pos_return_payments (return_id);

CREATE TABLE IF NOT EXISTS pos_return_receipts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  return_id INTEGER NOT NULL UNIQUE REFERENCES pos_returns(id),
  snapshot TEXT NOT NULL CHECK (json_valid(snapshot))
);

CREATE TABLE IF NOT EXISTS pos_return_completions (
  operation_key TEXT PRIMARY KEY REFERENCES pos_return_intents(operation_key),
  result_json TEXT NOT NULL CHECK (json_valid(result_json)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS pos_return_evidence (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL REFERENCES pos_sales(id),
  code TEXT NOT NULL,
  detail TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_pos_return_evidence_sale ON pos_return_evidence (sale_id);

CREATE TABLE IF NOT EXISTS pos_return_recovery_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  operation_key TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK (outcome IN ('completed', 'noncommitted')),
  account_id TEXT,
  database_name TEXT,
  resolved_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pos_return_recovery_events_key
  ON pos_return_recovery_events (operation_key);

CREATE TABLE IF NOT EXISTS pos_exchanges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  session_id INTEGER NOT NULL REFERENCES pos_sessions(id),
  money_account_id INTEGER REFERENCES money_accounts(id),
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'posted')),
  revision INTEGER NOT NULL DEFAULT 1 CHECK (revision > 0),
  currency TEXT NOT NULL,
  effective_on TEXT NOT NULL,
  returned_minor INTEGER NOT NULL DEFAULT 0 CHECK (returned_minor >= 0),
  replacement_minor INTEGER NOT NULL DEFAULT 0 CHECK (replacement_minor >= 0),
  -- Signed: replacement minus returned.
  difference_minor INTEGER NOT NULL DEFAULT 0,
  cash_minor INTEGER NOT NULL DEFAULT 0,
  source_payload TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  posted_at TEXT,
  CHECK ((status = 'posted') = (posted_at IS NOT NULL))
);
CREATE INDEX IF NOT EXISTS idx_pos_exchanges_session ON pos_exchanges (session_id);

-- Return facts: frozen intents, completed returns and their parts are never rewritten.
CREATE TRIGGER IF NOT EXISTS pos_return_intents_immutable_update
BEFORE UPDATE OF operation_key, draft_id, revision, intent_json, content_digest ON pos_return_intents
BEGIN
  SELECT RAISE(ABORT, 'POS return intents are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_intents_immutable_delete
BEFORE DELETE ON pos_return_intents
BEGIN
  SELECT RAISE(ABORT, 'POS return intents are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_returns_immutable_update
BEFORE UPDATE ON pos_returns
WHEN OLD.source_payload IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'POS returns are immutable once complete');
END;
CREATE TRIGGER IF NOT EXISTS pos_returns_immutable_delete
BEFORE DELETE ON pos_returns
WHEN OLD.source_payload IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'POS returns are immutable once complete');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_lines_immutable_update
BEFORE UPDATE ON pos_return_lines
WHEN EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.id = OLD.return_id)
BEGIN
  SELECT RAISE(ABORT, 'POS returns are immutable once complete');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_lines_immutable_delete
BEFORE DELETE ON pos_return_lines
WHEN EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.id = OLD.return_id)
BEGIN
  SELECT RAISE(ABORT, 'POS returns are immutable once complete');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_payments_immutable_update
BEFORE UPDATE ON pos_return_payments
WHEN EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.id = OLD.return_id)
BEGIN
  SELECT RAISE(ABORT, 'POS returns are immutable once complete');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_payments_immutable_delete
BEFORE DELETE ON pos_return_payments
WHEN EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.id = OLD.return_id)
BEGIN
  SELECT RAISE(ABORT, 'POS returns are immutable once complete');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_completions_immutable_update
BEFORE UPDATE ON pos_return_completions
BEGIN
  SELECT RAISE(ABORT, 'POS return completions are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_completions_immutable_delete
BEFORE DELETE ON pos_return_completions
BEGIN
  SELECT RAISE(ABORT, 'POS return completions are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_recovery_events_immutable_update
BEFORE UPDATE ON pos_return_recovery_events
BEGIN
  SELECT RAISE(ABORT, 'POS return recovery events are immutable');
END;
CREATE TRIGGER IF NOT EXISTS pos_return_recovery_events_immutable_delete
BEFORE DELETE ON pos_return_recovery_events
BEGIN
  SELECT RAISE(ABORT, 'POS return recovery events are immutable');
END;

-- Credit notes, refunds and stock projected from a completed return are part of the return.
CREATE TRIGGER IF NOT EXISTS pos_projection_credit_notes_update
BEFORE UPDATE ON credit_notes
WHEN EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.credit_note_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_credit_notes_delete
BEFORE DELETE ON credit_notes
WHEN EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.credit_note_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_credit_note_items_update
BEFORE UPDATE ON credit_note_items
WHEN EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.credit_note_id = OLD.credit_note_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_credit_note_items_delete
BEFORE DELETE ON credit_note_items
WHEN EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.credit_note_id = OLD.credit_note_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_refunds_update
BEFORE UPDATE ON payments
WHEN EXISTS (SELECT 1 FROM pos_return_payments AS refund JOIN pos_returns AS ret ON ret.id = refund.return_id
              WHERE ret.source_payload IS NOT NULL AND refund.payment_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_refunds_delete
BEFORE DELETE ON payments
WHEN EXISTS (SELECT 1 FROM pos_return_payments AS refund JOIN pos_returns AS ret ON ret.id = refund.return_id
              WHERE ret.source_payload IS NOT NULL AND refund.payment_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_refund_allocations_update
BEFORE UPDATE ON payment_allocations
WHEN EXISTS (SELECT 1 FROM pos_return_payments AS refund JOIN pos_returns AS ret ON ret.id = refund.return_id
              WHERE ret.source_payload IS NOT NULL AND refund.payment_id = OLD.payment_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_refund_allocations_delete
BEFORE DELETE ON payment_allocations
WHEN EXISTS (SELECT 1 FROM pos_return_payments AS refund JOIN pos_returns AS ret ON ret.id = refund.return_id
              WHERE ret.source_payload IS NOT NULL AND refund.payment_id = OLD.payment_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_return_stock_update
BEFORE UPDATE ON inventory_events
WHEN OLD.source_kind = 'credit_note'
  AND EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.credit_note_id = OLD.source_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
CREATE TRIGGER IF NOT EXISTS pos_projection_return_stock_delete
BEFORE DELETE ON inventory_events
WHEN OLD.source_kind = 'credit_note'
  AND EXISTS (SELECT 1 FROM pos_returns AS ret WHERE ret.source_payload IS NOT NULL AND ret.credit_note_id = OLD.source_id)
BEGIN
  SELECT RAISE(ABORT, 'POS projection is immutable; use linked correction facts');
END;
