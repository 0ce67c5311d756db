-- The tables the money and chart rules read and write, in their final shape, for tests that run
-- those rules against a real SQLite file without the full workspace schema.
CREATE TABLE app_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  currency TEXT NOT NULL DEFAULT 'USD',
  enabled_currencies_json TEXT
);
INSERT INTO app_settings (id, currency) VALUES (1, 'USD');

CREATE TABLE business_accounting_setup (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  mode TEXT NOT NULL,
  business_id TEXT
);

CREATE TABLE exchange_rates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  rate_date TEXT NOT NULL,
  from_currency TEXT NOT NULL,
  to_currency TEXT NOT NULL,
  rate REAL NOT NULL CHECK (rate > 0),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_exchange_rates_lookup
  ON exchange_rates (rate_date, from_currency, to_currency, archived_at);

CREATE TABLE money_accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('cash', 'bank', 'wallet')),
  currency TEXT NOT NULL,
  names TEXT NOT NULL DEFAULT '{}',
  account_number TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  code TEXT NOT NULL UNIQUE,
  category TEXT NOT NULL CHECK (category IN ('asset', 'liability', 'equity', 'revenue', 'expense')),
  names TEXT NOT NULL DEFAULT '{}',
  parent_account_id INTEGER REFERENCES accounts(id),
  account_number TEXT,
  is_group INTEGER NOT NULL DEFAULT 0 CHECK (is_group IN (0, 1)),
  normal_balance TEXT NOT NULL DEFAULT 'debit' CHECK (normal_balance IN ('debit', 'credit')),
  is_contra INTEGER NOT NULL DEFAULT 0 CHECK (is_contra IN (0, 1)),
  posting_role TEXT,
  report_role TEXT,
  template_key TEXT,
  template_version INTEGER CHECK (template_version IS NULL OR template_version > 0),
  template_node_key TEXT,
  system_role TEXT,
  money_account_id INTEGER UNIQUE REFERENCES money_accounts(id),
  tree_behavior TEXT NOT NULL DEFAULT 'standard'
    CHECK (tree_behavior IN ('standard', 'hide_when_unused', 'collapse_single_child')),
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX idx_accounts_number ON accounts (account_number)
  WHERE account_number IS NOT NULL;
CREATE UNIQUE INDEX idx_accounts_posting_role ON accounts (posting_role)
  WHERE posting_role IS NOT NULL;
CREATE UNIQUE INDEX idx_accounts_system_role ON accounts (system_role)
  WHERE system_role IS NOT NULL;
CREATE UNIQUE INDEX idx_accounts_template_node ON accounts (template_key, template_node_key)
  WHERE template_key IS NOT NULL;
CREATE INDEX idx_accounts_parent_number ON accounts (parent_account_id, account_number, id);

CREATE TABLE account_chart (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  template_key TEXT NOT NULL,
  template_version INTEGER NOT NULL CHECK (template_version > 0),
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE journal_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL DEFAULT ''
);

CREATE TABLE journal_lines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  journal_entry_id INTEGER NOT NULL REFERENCES journal_entries(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  money_account_id INTEGER REFERENCES money_accounts(id),
  line_index INTEGER NOT NULL DEFAULT 0,
  direction TEXT NOT NULL DEFAULT 'debit',
  amount_minor INTEGER NOT NULL DEFAULT 0,
  currency TEXT NOT NULL DEFAULT 'USD',
  base_amount_minor INTEGER NOT NULL DEFAULT 0,
  base_currency TEXT NOT NULL DEFAULT 'USD',
  exchange_rate REAL NOT NULL DEFAULT 1
);
CREATE INDEX idx_journal_lines_account ON journal_lines (account_id);

CREATE TABLE invoices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  currency TEXT NOT NULL
);

CREATE TABLE payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  currency TEXT NOT NULL,
  base_currency TEXT NOT NULL
);

CREATE TABLE products (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  default_selling_price_minor INTEGER NOT NULL DEFAULT 0
);
