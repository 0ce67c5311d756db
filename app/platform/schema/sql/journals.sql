-- Journals entered by the accountant and their drafts, opening balances, the opening trial
-- balance and fiscal-year transfers.

CREATE TABLE IF NOT EXISTS accountant_journals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  effective_on TEXT NOT NULL,
  purpose TEXT NOT NULL CHECK (purpose IN ('adjustment', 'fx_revaluation', 'reversal')),
  fact_json TEXT NOT NULL CHECK (json_valid(fact_json)),
  cash_flow_section TEXT
    CHECK (cash_flow_section IS NULL OR cash_flow_section IN ('operating', 'investing', 'financing')),
  invoice_id INTEGER REFERENCES invoices(id),
  base_delta_minor INTEGER CHECK (base_delta_minor IS NULL OR base_delta_minor != 0),
  reverses_sync_id TEXT UNIQUE,
  -- Reference to the supporting evidence (receipt, contract) entered with the journal.
  evidence_ref TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- Revaluations name their invoice and delta; reversals the journal they reverse.
  CHECK (purpose != 'fx_revaluation' OR (invoice_id IS NOT NULL AND base_delta_minor IS NOT NULL)),
  CHECK (purpose != 'reversal' OR reverses_sync_id IS NOT NULL)
);
CREATE INDEX IF NOT EXISTS idx_accountant_journals_effective_on
  ON accountant_journals (effective_on DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_accountant_journals_invoice
  ON accountant_journals (invoice_id) WHERE invoice_id IS NOT NULL;

-- Accountant journals are facts: corrected by reversal journals, never edited.
CREATE TRIGGER IF NOT EXISTS accountant_journals_immutable_update
BEFORE UPDATE ON accountant_journals
BEGIN
  SELECT RAISE(ABORT, 'Accountant journals are immutable');
END;
CREATE TRIGGER IF NOT EXISTS accountant_journals_immutable_delete
BEFORE DELETE ON accountant_journals
BEGIN
  SELECT RAISE(ABORT, 'Accountant journals are immutable');
END;

-- Keeps a journal entry id reserved while a manual journal is drafted.
CREATE TABLE IF NOT EXISTS manual_journal_drafts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS opening_balances (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  target TEXT NOT NULL CHECK (target IN ('customer', 'vendor', 'money_account')),
  party_id INTEGER REFERENCES parties(id),
  money_account_id INTEGER REFERENCES money_accounts(id),
  target_name TEXT NOT NULL DEFAULT '',
  effective_on TEXT NOT NULL,
  currency TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  -- Signed storage units.
  amount_minor INTEGER NOT NULL,
  base_amount_minor INTEGER NOT NULL,
  reason TEXT,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'posted', 'cancelled')),
  revision INTEGER NOT NULL DEFAULT 1 CHECK (revision > 0),
  legacy INTEGER NOT NULL DEFAULT 0 CHECK (legacy IN (0, 1)),
  corrects_id INTEGER REFERENCES opening_balances(id),
  amended_from_id INTEGER REFERENCES opening_balances(id),
  balance_json TEXT,
  amounts_json TEXT,
  posting_json TEXT,
  cancellation_reason TEXT,
  posted_at TEXT,
  cancelled_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (abs(amount_minor) <= 9007199254740991 AND abs(base_amount_minor) <= 9007199254740991),
  -- Exactly one target, matching its kind.
  CHECK ((target = 'money_account' AND money_account_id IS NOT NULL AND party_id IS NULL)
         OR (target IN ('customer', 'vendor') AND party_id IS NOT NULL AND money_account_id IS NULL))
);
CREATE INDEX IF NOT EXISTS idx_opening_balances_party
  ON opening_balances (party_id) WHERE party_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_opening_balances_money_account
  ON opening_balances (money_account_id) WHERE money_account_id IS NOT NULL;

-- What a posted or cancelled opening balance says stays as it was posted: corrections are new
-- documents (amendments, corrections), not edits.
CREATE TRIGGER IF NOT EXISTS opening_balances_posted_immutable
BEFORE UPDATE OF target, party_id, money_account_id, effective_on, currency, base_currency,
  amount_minor, base_amount_minor, balance_json, amounts_json, posting_json ON opening_balances
WHEN OLD.status IN ('posted', 'cancelled')
BEGIN
  SELECT RAISE(ABORT,
    'Posted opening balances cannot be overwritten. Use Cancel and Amend, or create a correction.');
END;
CREATE TRIGGER IF NOT EXISTS opening_balances_posted_retained
BEFORE DELETE ON opening_balances
WHEN OLD.status IN ('posted', 'cancelled')
BEGIN
  SELECT RAISE(ABORT,
    'Posted opening balances cannot be overwritten. Use Cancel and Amend, or create a correction.');
END;

-- The opening document in force for each currency of a target.
CREATE TABLE IF NOT EXISTS opening_balance_heads (
  target_type TEXT NOT NULL CHECK (target_type IN ('party', 'money_account')),
  target_id INTEGER NOT NULL,
  currency TEXT NOT NULL,
  document_id INTEGER NOT NULL REFERENCES opening_balances(id),
  PRIMARY KEY (target_type, target_id, currency)
);

CREATE TABLE IF NOT EXISTS opening_trial_balances (
  id INTEGER PRIMARY KEY,
  sync_id TEXT NOT NULL UNIQUE,
  approval_key TEXT NOT NULL DEFAULT 'opening' UNIQUE CHECK (approval_key = 'opening'),
  effective_on TEXT NOT NULL UNIQUE,
  currency TEXT NOT NULL,
  reason TEXT NOT NULL CHECK (length(trim(reason)) > 0),
  evidence_ref TEXT NOT NULL CHECK (length(trim(evidence_ref)) > 0),
  approved_by TEXT NOT NULL,
  approved_at TEXT NOT NULL,
  schedules_json TEXT NOT NULL CHECK (json_valid(schedules_json)),
  lines_json TEXT NOT NULL CHECK (json_valid(lines_json))
);

CREATE TABLE IF NOT EXISTS fiscal_transfers (
  id INTEGER PRIMARY KEY,
  sync_id TEXT NOT NULL UNIQUE,
  starts_on TEXT NOT NULL,
  ends_on TEXT NOT NULL,
  currency TEXT NOT NULL,
  reason TEXT NOT NULL CHECK (length(trim(reason)) > 0),
  evidence_ref TEXT NOT NULL CHECK (length(trim(evidence_ref)) > 0),
  approved_by TEXT NOT NULL,
  approved_at TEXT NOT NULL,
  nominal_balances_json TEXT NOT NULL CHECK (json_valid(nominal_balances_json)),
  retained_earnings_sync_id TEXT NOT NULL,
  review_digest TEXT NOT NULL,
  predecessor_sync_id TEXT UNIQUE REFERENCES fiscal_transfers(sync_id),
  CHECK (starts_on <= ends_on)
);
-- One original transfer per period end; supplements name their predecessor.
CREATE UNIQUE INDEX IF NOT EXISTS idx_fiscal_transfers_period_end
  ON fiscal_transfers (ends_on) WHERE predecessor_sync_id IS NULL;

-- The opening trial balance and fiscal transfers are approved facts.
CREATE TRIGGER IF NOT EXISTS opening_trial_balances_immutable_update
BEFORE UPDATE ON opening_trial_balances
BEGIN
  SELECT RAISE(ABORT, 'Opening trial balance is immutable');
END;
CREATE TRIGGER IF NOT EXISTS opening_trial_balances_immutable_delete
BEFORE DELETE ON opening_trial_balances
BEGIN
  SELECT RAISE(ABORT, 'Opening trial balance is immutable');
END;
CREATE TRIGGER IF NOT EXISTS fiscal_transfers_immutable_update
BEFORE UPDATE ON fiscal_transfers
BEGIN
  SELECT RAISE(ABORT, 'Fiscal transfers are immutable');
END;
CREATE TRIGGER IF NOT EXISTS fiscal_transfers_immutable_delete
BEFORE DELETE ON fiscal_transfers
BEGIN
  SELECT RAISE(ABORT, 'Fiscal transfers are immutable');
END;
