-- General journal and closed date ranges. The guards that tie journal lines to the chart live
-- with the chart (chart.sql).

CREATE TABLE IF NOT EXISTS journal_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  source_kind TEXT NOT NULL CHECK (source_kind IN (
    'invoice', 'bill', 'credit_note', 'debit_note', 'payment', 'currency_conversion',
    'party_opening_balance', 'money_account_opening_balance', 'opening_balance_document',
    'accountant_journal', 'inventory_gl', 'inventory_close', 'inventory_close_reversal',
    'inventory_value_adjustment', 'payment_allocation_action', 'purchase_receipt',
    'earned_delivery', 'complete_opening', 'fiscal_transfer', 'pos_exchange')),
  source_id INTEGER NOT NULL,
  source_event TEXT NOT NULL CHECK (source_event IN (
    'document', 'payment', 'conversion', 'opening_balance', 'adjustment', 'inventory', 'close',
    'reversal', 'value_adjustment', 'allocation')),
  effective_at TEXT NOT NULL,
  description TEXT NOT NULL,
  purpose TEXT CHECK (purpose IS NULL OR purpose IN (
    'adjustment', 'opening', 'fiscal_transfer', 'fx_revaluation', 'reversal')),
  document_posting_version INTEGER
    CHECK (document_posting_version IS NULL OR document_posting_version IN (1, 2)),
  document_posting_provenance TEXT CHECK (document_posting_provenance IS NULL
    OR document_posting_provenance IN ('recorded', 'observed_legacy')),
  reverses_journal_entry_id INTEGER REFERENCES journal_entries(id),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
-- A source's entry is found by (kind, id, event); its identity is the derived sync id.
CREATE INDEX IF NOT EXISTS idx_journal_entries_source
  ON journal_entries (source_kind, source_id, source_event);
CREATE INDEX IF NOT EXISTS idx_journal_entries_effective_at
  ON journal_entries (effective_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_journal_entries_created_at
  ON journal_entries (created_at DESC, id DESC);
-- The few fiscal transfers, which the profit and loss leaves out of a range's sums.
CREATE INDEX IF NOT EXISTS idx_journal_entries_fiscal_transfer
  ON journal_entries (effective_at) WHERE purpose = 'fiscal_transfer';
CREATE INDEX IF NOT EXISTS idx_journal_entries_reverses
  ON journal_entries (reverses_journal_entry_id) WHERE reverses_journal_entry_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS journal_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  journal_entry_id INTEGER NOT NULL REFERENCES journal_entries(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  money_account_id INTEGER REFERENCES money_accounts(id),
  party_id INTEGER REFERENCES parties(id),
  line_index INTEGER NOT NULL DEFAULT 0 CHECK (line_index >= 0),
  direction TEXT NOT NULL CHECK (direction IN ('debit', 'credit')),
  -- Zero only on revaluation lines, which move the base amount alone.
  amount_minor INTEGER NOT NULL CHECK (amount_minor >= 0),
  currency TEXT NOT NULL,
  base_amount_minor INTEGER NOT NULL CHECK (base_amount_minor >= 0),
  base_currency TEXT NOT NULL,
  exchange_rate REAL NOT NULL DEFAULT 1 CHECK (exchange_rate > 0),
  description TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
-- By account, carrying what a balance sums, so that balances are read from the index alone.
CREATE INDEX IF NOT EXISTS idx_journal_lines_account_balance
  ON journal_lines (account_id, base_currency, direction, base_amount_minor);
CREATE INDEX IF NOT EXISTS idx_journal_lines_entry ON journal_lines (journal_entry_id, line_index);
CREATE INDEX IF NOT EXISTS idx_journal_lines_money_account
  ON journal_lines (money_account_id) WHERE money_account_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_journal_lines_party
  ON journal_lines (party_id) WHERE party_id IS NOT NULL;

-- One lock per approved close (scope inventory) or per closed allocation book (scope book).
CREATE TABLE IF NOT EXISTS accounting_locks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  close_id INTEGER REFERENCES accounting_closes(id),
  scope TEXT NOT NULL CHECK (scope IN ('inventory', 'book')),
  starts_on TEXT NOT NULL,
  ends_on TEXT NOT NULL,
  source_revision TEXT NOT NULL CHECK (length(trim(source_revision)) > 0),
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (starts_on <= ends_on)
);
CREATE INDEX IF NOT EXISTS idx_accounting_locks_active
  ON accounting_locks (scope, starts_on, ends_on) WHERE active = 1;
CREATE UNIQUE INDEX IF NOT EXISTS idx_accounting_locks_close_scope
  ON accounting_locks (close_id, scope) WHERE close_id IS NOT NULL;

