-- Treasury: money accounts, income and expense items, payments, their allocations to documents,
-- and conversions between money accounts.

CREATE TABLE IF NOT EXISTS money_accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  -- The name in the language the account was created in; names holds every language.
  name TEXT NOT NULL,
  names TEXT NOT NULL DEFAULT '{}',
  kind TEXT NOT NULL DEFAULT 'cash' CHECK (kind IN ('cash', 'bank', 'wallet', 'other')),
  currency TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
  -- Mirrors the number of the account's ledger; NULL until the chart gives it one.
  account_number TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_money_accounts_active
  ON money_accounts (currency, kind, id) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS treasury_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('income', 'expense')),
  description TEXT NOT NULL DEFAULT '',
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_treasury_items_active
  ON treasury_items (kind, name COLLATE NOCASE, id) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  -- max(id, largest sequence + 1) at creation; NULL on rows that predate numbering.
  payment_sequence INTEGER CHECK (payment_sequence IS NULL OR payment_sequence > 0),
  payment_number TEXT GENERATED ALWAYS AS
    ('PAY-' || printf('%06d', COALESCE(payment_sequence, id))) VIRTUAL,
  party_id INTEGER REFERENCES parties(id),
  treasury_item_id INTEGER REFERENCES treasury_items(id),
  money_account_id INTEGER REFERENCES money_accounts(id),
  direction TEXT NOT NULL CHECK (direction IN ('inflow', 'outflow')),
  amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
  currency TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  exchange_rate REAL NOT NULL DEFAULT 1 CHECK (exchange_rate > 0),
  exchange_rate_quote_json TEXT,
  base_amount_minor INTEGER NOT NULL,
  settles_reference_currency_amount_minor INTEGER,
  settles_reference_base_amount_minor INTEGER,
  fx_gain_loss_base_amount_minor INTEGER NOT NULL DEFAULT 0,
  payment_method TEXT,
  paid_at TEXT NOT NULL,
  accounting_date TEXT,
  notes TEXT,
  reference_kind TEXT
    CHECK (reference_kind IS NULL
           OR reference_kind IN ('invoice', 'bill', 'credit_note', 'debit_note', 'manual')),
  reference_id INTEGER,
  status TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted', 'voided')),
  voided_at TEXT,
  archived_at TEXT,
  party_posting_treatment TEXT
    CHECK (party_posting_treatment IS NULL OR party_posting_treatment = 'advance'),
  receipt_group_sync_id TEXT,
  receipt_group_ordinal INTEGER,
  receipt_group_size INTEGER CHECK (receipt_group_size IS NULL OR receipt_group_size BETWEEN 1 AND 32),
  allocation_basis_json TEXT,
  allocation_basis_manifest_json TEXT,
  allocation_cancellation_date TEXT,
  allocation_cancellation_action_sync_id TEXT,
  cash_revision_sync_id TEXT,
  treasury_reversal_on TEXT,
  docstatus INTEGER NOT NULL DEFAULT 1 CHECK (docstatus IN (0, 1, 2)),
  draft_input_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- The counterparty is a party, a treasury item or neither, never both.
  CHECK (party_id IS NULL OR treasury_item_id IS NULL),
  -- A receipt group names its position and size together.
  CHECK ((receipt_group_sync_id IS NULL) = (receipt_group_ordinal IS NULL)
         AND (receipt_group_sync_id IS NULL) = (receipt_group_size IS NULL))
);
CREATE INDEX IF NOT EXISTS idx_payments_party ON payments (party_id, paid_at);
CREATE INDEX IF NOT EXISTS idx_payments_reference ON payments (reference_kind, reference_id);
CREATE INDEX IF NOT EXISTS idx_payments_money_account ON payments (money_account_id, paid_at);
CREATE INDEX IF NOT EXISTS idx_payments_list
  ON payments (paid_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_payments_receipt_group
  ON payments (receipt_group_sync_id, receipt_group_ordinal)
  WHERE receipt_group_sync_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_payments_sequence
  ON payments (payment_sequence) WHERE payment_sequence IS NOT NULL;

CREATE TABLE IF NOT EXISTS payment_allocations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  payment_id INTEGER REFERENCES payments(id) ON DELETE CASCADE,
  credit_note_id INTEGER REFERENCES credit_notes(id),
  debit_note_id INTEGER REFERENCES debit_notes(id),
  note_basis_json TEXT,
  target_kind TEXT NOT NULL
    CHECK (target_kind IN ('invoice', 'bill', 'credit_note', 'debit_note')),
  target_id INTEGER NOT NULL,
  -- NULL for cash documents settled without a party.
  party_id INTEGER REFERENCES parties(id),
  target_currency TEXT NOT NULL,
  allocated_target_amount_minor INTEGER NOT NULL CHECK (allocated_target_amount_minor >= 0),
  payment_currency TEXT NOT NULL,
  allocated_payment_amount_minor INTEGER NOT NULL CHECK (allocated_payment_amount_minor > 0),
  target_base_amount_minor INTEGER NOT NULL DEFAULT 0,
  payment_base_amount_minor INTEGER NOT NULL DEFAULT 0,
  fx_gain_loss_base_amount_minor INTEGER NOT NULL DEFAULT 0,
  settlement_kind TEXT NOT NULL DEFAULT 'receivable'
    CHECK (settlement_kind IN ('receivable', 'immediate')),
  current_settlement_base_amount_minor INTEGER,
  settlement_exchange_rate REAL CHECK (settlement_exchange_rate IS NULL OR settlement_exchange_rate > 0),
  settlement_quote_json TEXT,
  settlement_adjustment_kind TEXT
    CHECK (settlement_adjustment_kind IS NULL
           OR settlement_adjustment_kind IN ('accepted_difference', 'accepted_difference_reversal')),
  rounding_base_amount_minor INTEGER NOT NULL DEFAULT 0,
  rounding_target_amount_minor INTEGER NOT NULL DEFAULT 0,
  effective_date TEXT,
  action_sync_id TEXT,
  removed_by_action_sync_id TEXT,
  document_basis_json TEXT,
  legacy_intake INTEGER NOT NULL DEFAULT 0 CHECK (legacy_intake IN (0, 1)),
  remainder_automatic INTEGER NOT NULL DEFAULT 0 CHECK (remainder_automatic IN (0, 1)),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- Exactly one source: a payment, a credit note applied to an invoice, or a debit note applied
  -- to a bill.
  CHECK ((payment_id IS NOT NULL) + (credit_note_id IS NOT NULL) + (debit_note_id IS NOT NULL) = 1),
  CHECK (credit_note_id IS NULL OR target_kind = 'invoice'),
  CHECK (debit_note_id IS NULL OR target_kind = 'bill'),
  -- A zero target part exists only for an accepted difference on an invoice or its reversal on a
  -- credit note.
  CHECK (allocated_target_amount_minor > 0
         OR (settlement_adjustment_kind = 'accepted_difference' AND target_kind = 'invoice')
         OR (settlement_adjustment_kind = 'accepted_difference_reversal'
             AND target_kind = 'credit_note'))
);
CREATE INDEX IF NOT EXISTS idx_payment_allocations_payment ON payment_allocations (payment_id);
CREATE INDEX IF NOT EXISTS idx_payment_allocations_target
  ON payment_allocations (target_kind, target_id) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_payment_allocations_credit_note
  ON payment_allocations (credit_note_id) WHERE credit_note_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_payment_allocations_debit_note
  ON payment_allocations (debit_note_id) WHERE debit_note_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_payment_allocations_action ON payment_allocations (action_sync_id);

-- Rounding and settlement amounts are stored money too; they are checked here because they are
-- outside the storage-scale column list.
CREATE TRIGGER IF NOT EXISTS payment_allocations_settlement_money_insert
BEFORE INSERT ON payment_allocations
WHEN (NEW.current_settlement_base_amount_minor IS NOT NULL
      AND (typeof(NEW.current_settlement_base_amount_minor) != 'integer'
           OR abs(NEW.current_settlement_base_amount_minor) > 9007199254740991))
  OR typeof(NEW.rounding_base_amount_minor) != 'integer'
  OR abs(NEW.rounding_base_amount_minor) > 9007199254740991
  OR typeof(NEW.rounding_target_amount_minor) != 'integer'
  OR abs(NEW.rounding_target_amount_minor) > 9007199254740991
BEGIN
  SELECT RAISE(ABORT, 'Invalid settlement money');
END;
CREATE TRIGGER IF NOT EXISTS payment_allocations_settlement_money_update
BEFORE UPDATE OF current_settlement_base_amount_minor, rounding_base_amount_minor,
  rounding_target_amount_minor ON payment_allocations
WHEN (NEW.current_settlement_base_amount_minor IS NOT NULL
      AND (typeof(NEW.current_settlement_base_amount_minor) != 'integer'
           OR abs(NEW.current_settlement_base_amount_minor) > 9007199254740991))
  OR typeof(NEW.rounding_base_amount_minor) != 'integer'
  OR abs(NEW.rounding_base_amount_minor) > 9007199254740991
  OR typeof(NEW.rounding_target_amount_minor) != 'integer'
  OR abs(NEW.rounding_target_amount_minor) > 9007199254740991
BEGIN
  SELECT RAISE(ABORT, 'Invalid settlement money');
END;

CREATE TABLE IF NOT EXISTS currency_conversions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  from_money_account_id INTEGER NOT NULL REFERENCES money_accounts(id),
  to_money_account_id INTEGER NOT NULL REFERENCES money_accounts(id),
  source_amount_minor INTEGER NOT NULL CHECK (source_amount_minor > 0),
  source_currency TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  source_base_carrying_amount_minor INTEGER NOT NULL DEFAULT 0,
  destination_amount_minor INTEGER NOT NULL CHECK (destination_amount_minor > 0),
  destination_currency TEXT NOT NULL,
  destination_base_amount_minor INTEGER NOT NULL DEFAULT 0,
  fee_amount_minor INTEGER NOT NULL DEFAULT 0 CHECK (fee_amount_minor >= 0),
  -- NULL only while there is no fee; a zero fee takes the source currency.
  fee_currency TEXT,
  fee_base_amount_minor INTEGER NOT NULL DEFAULT 0,
  fx_gain_loss_base_amount_minor INTEGER NOT NULL DEFAULT 0,
  converted_at TEXT NOT NULL,
  notes TEXT,
  archived_at TEXT,
  docstatus INTEGER NOT NULL DEFAULT 1 CHECK (docstatus IN (0, 1, 2)),
  draft_input_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (from_money_account_id != to_money_account_id)
);
CREATE INDEX IF NOT EXISTS idx_currency_conversions_list
  ON currency_conversions (converted_at DESC, id DESC) WHERE archived_at IS NULL;
