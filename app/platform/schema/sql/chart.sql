-- Chart of accounts: the accounts, the installed template, and the database guards that keep the
-- tree, the journal and the money-account ledgers consistent whatever code writes them.

CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  code TEXT NOT NULL UNIQUE,
  category TEXT NOT NULL
    CHECK (category IN ('asset', 'liability', 'equity', 'revenue', 'expense')),
  names TEXT NOT NULL DEFAULT '{}',
  parent_account_id INTEGER REFERENCES accounts(id),
  account_number TEXT UNIQUE,
  is_group INTEGER NOT NULL DEFAULT 0 CHECK (is_group IN (0, 1)),
  normal_balance TEXT NOT NULL DEFAULT 'debit' CHECK (normal_balance IN ('debit', 'credit')),
  is_contra INTEGER NOT NULL DEFAULT 0 CHECK (is_contra IN (0, 1)),
  posting_role TEXT UNIQUE CHECK (posting_role IS NULL OR posting_role IN (
    'cash_on_hand', 'bank_account', 'wallet_account', 'accounts_receivable', 'accounts_payable',
    'sales_revenue', 'purchase_holding', 'discount_allowed', 'discount_earned', 'other_income',
    'other_expense', 'settlement_rounding', 'realized_fx_gain', 'realized_fx_loss',
    'currency_conversion_fee', 'opening_balance_equity')),
  report_role TEXT,
  template_key TEXT,
  template_version INTEGER CHECK (template_version IS NULL OR template_version > 0),
  template_node_key TEXT,
  -- Not limited to the four template roles: inventory accounting adds allowance roles on first use.
  system_role TEXT UNIQUE,
  money_account_id INTEGER UNIQUE REFERENCES money_accounts(id),
  tree_behavior TEXT NOT NULL DEFAULT 'standard'
    CHECK (tree_behavior IN ('standard', 'hide_when_unused', 'collapse_single_child')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- A template origin names its version and node together.
  CHECK (template_key IS NULL OR (template_version IS NOT NULL AND template_node_key IS NOT NULL))
);
CREATE INDEX IF NOT EXISTS idx_accounts_parent_number
  ON accounts (parent_account_id, account_number, id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_template_node
  ON accounts (template_key, template_node_key) WHERE template_key IS NOT NULL;

-- The installed chart template (one row).
CREATE TABLE IF NOT EXISTS account_chart (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  template_key TEXT NOT NULL,
  template_version INTEGER NOT NULL CHECK (template_version > 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- Every (account, ancestor) pair of the tree, for the cycle guard (triggers cannot hold a
-- recursive query themselves).
CREATE VIEW IF NOT EXISTS account_ancestors (account_id, ancestor_id) AS
WITH RECURSIVE ancestry (account_id, ancestor_id) AS (
  SELECT id, parent_account_id FROM accounts WHERE parent_account_id IS NOT NULL
  UNION
  SELECT ancestry.account_id, parent.parent_account_id
  FROM ancestry JOIN accounts AS parent ON parent.id = ancestry.ancestor_id
  WHERE parent.parent_account_id IS NOT NULL
)
SELECT account_id, ancestor_id FROM ancestry;

-- The parent group that holds the ledgers of one kind of money account: the parent of the
-- control ledger of that kind (NULL until a chart is installed).
CREATE VIEW IF NOT EXISTS money_account_liquidity_groups (kind, group_id) AS
SELECT kinds.kind,
       (SELECT control.parent_account_id FROM accounts AS control
        WHERE control.posting_role = kinds.posting_role)
FROM (SELECT 'cash' AS kind, 'cash_on_hand' AS posting_role
      UNION ALL SELECT 'bank', 'bank_account'
      UNION ALL SELECT 'wallet', 'wallet_account'
      UNION ALL SELECT 'other', 'cash_on_hand') AS kinds;

-- Tree shape ----------------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS accounts_parent_group_insert
BEFORE INSERT ON accounts
WHEN NEW.parent_account_id IS NOT NULL AND NOT EXISTS (
  SELECT 1 FROM accounts AS parent
  WHERE parent.id = NEW.parent_account_id AND parent.is_group = 1
    AND parent.category = NEW.category)
BEGIN
  SELECT RAISE(ABORT, 'Account parent must be a group of the same category');
END;

CREATE TRIGGER IF NOT EXISTS accounts_parent_group_update
BEFORE UPDATE OF parent_account_id, category ON accounts
WHEN NEW.parent_account_id IS NOT NULL AND NOT EXISTS (
  SELECT 1 FROM accounts AS parent
  WHERE parent.id = NEW.parent_account_id AND parent.is_group = 1
    AND parent.category = NEW.category)
BEGIN
  SELECT RAISE(ABORT, 'Account parent must be a group of the same category');
END;

CREATE TRIGGER IF NOT EXISTS accounts_no_cycle
BEFORE UPDATE OF parent_account_id ON accounts
WHEN NEW.parent_account_id IS NOT NULL AND (
  NEW.parent_account_id = NEW.id
  OR EXISTS (SELECT 1 FROM account_ancestors
             WHERE account_id = NEW.parent_account_id AND ancestor_id = NEW.id))
BEGIN
  SELECT RAISE(ABORT, 'Account hierarchy cannot contain a cycle');
END;

CREATE TRIGGER IF NOT EXISTS accounts_category_matches_children
BEFORE UPDATE OF category ON accounts
WHEN NEW.category != OLD.category AND EXISTS (
  SELECT 1 FROM accounts AS child
  WHERE child.parent_account_id = NEW.id AND child.category != NEW.category)
BEGIN
  SELECT RAISE(ABORT, 'Account category must match its children');
END;

CREATE TRIGGER IF NOT EXISTS accounts_group_conversion
BEFORE UPDATE OF is_group ON accounts
WHEN NEW.is_group != OLD.is_group AND (
  (NEW.is_group = 1 AND EXISTS (SELECT 1 FROM journal_lines WHERE account_id = NEW.id))
  OR (NEW.is_group = 0 AND EXISTS (SELECT 1 FROM accounts WHERE parent_account_id = NEW.id)))
BEGIN
  SELECT RAISE(ABORT, 'Cannot convert an account with postings or children');
END;

-- Journal lines -------------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS journal_lines_posting_account_insert
BEFORE INSERT ON journal_lines
WHEN NOT EXISTS (SELECT 1 FROM accounts WHERE id = NEW.account_id AND is_group = 0)
BEGIN
  SELECT RAISE(ABORT, 'Journal entries require a posting account');
END;

CREATE TRIGGER IF NOT EXISTS journal_lines_posting_account_update
BEFORE UPDATE OF account_id ON journal_lines
WHEN NOT EXISTS (SELECT 1 FROM accounts WHERE id = NEW.account_id AND is_group = 0)
BEGIN
  SELECT RAISE(ABORT, 'Journal entries require a posting account');
END;

CREATE TRIGGER IF NOT EXISTS journal_lines_money_ledger_insert
BEFORE INSERT ON journal_lines
WHEN (SELECT money_account_id FROM accounts WHERE id = NEW.account_id) IS NOT NULL
  AND NEW.money_account_id IS NOT (SELECT money_account_id FROM accounts WHERE id = NEW.account_id)
BEGIN
  SELECT RAISE(ABORT, 'Journal ledger belongs to a different money account');
END;

CREATE TRIGGER IF NOT EXISTS journal_lines_money_ledger_update
BEFORE UPDATE OF account_id, money_account_id ON journal_lines
WHEN (SELECT money_account_id FROM accounts WHERE id = NEW.account_id) IS NOT NULL
  AND NEW.money_account_id IS NOT (SELECT money_account_id FROM accounts WHERE id = NEW.account_id)
BEGIN
  SELECT RAISE(ABORT, 'Journal ledger belongs to a different money account');
END;

-- Money-account ledgers -----------------------------------------------------------------------
-- Every money account owns one ledger: code money:<sync id>, sync id acct-money-<sync id>, its
-- names and number, asset, debit, under the liquidity group of its kind.

CREATE TRIGGER IF NOT EXISTS money_accounts_create_ledger
AFTER INSERT ON money_accounts
BEGIN
  INSERT INTO accounts (sync_id, code, category, names, parent_account_id, account_number,
                        is_group, normal_balance, is_contra, report_role, money_account_id)
  VALUES ('acct-money-' || NEW.sync_id, 'money:' || NEW.sync_id, 'asset', NEW.names,
          (SELECT group_id FROM money_account_liquidity_groups WHERE kind = NEW.kind),
          NEW.account_number, 0, 'debit', 0, 'current_assets', NEW.id);
END;

CREATE TRIGGER IF NOT EXISTS money_accounts_update_ledger
AFTER UPDATE OF sync_id, names, kind, account_number ON money_accounts
BEGIN
  UPDATE accounts
  SET sync_id = 'acct-money-' || NEW.sync_id,
      code = 'money:' || NEW.sync_id,
      names = NEW.names,
      parent_account_id = (SELECT group_id FROM money_account_liquidity_groups
                           WHERE kind = NEW.kind),
      account_number = NEW.account_number,
      updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
  WHERE money_account_id = NEW.id;
END;

CREATE TRIGGER IF NOT EXISTS money_accounts_frozen_after_posting
BEFORE UPDATE OF sync_id, kind, currency ON money_accounts
WHEN (NEW.sync_id != OLD.sync_id OR NEW.kind != OLD.kind OR NEW.currency != OLD.currency)
  AND (EXISTS (SELECT 1 FROM journal_lines WHERE money_account_id = OLD.id)
       OR EXISTS (SELECT 1 FROM journal_lines AS line JOIN accounts AS ledger
                  ON ledger.id = line.account_id WHERE ledger.money_account_id = OLD.id))
BEGIN
  SELECT RAISE(ABORT, 'Money account identity, kind and currency cannot change after posting');
END;

CREATE TRIGGER IF NOT EXISTS accounts_money_ledger_shape_insert
BEFORE INSERT ON accounts
WHEN NEW.money_account_id IS NOT NULL AND NOT EXISTS (
  SELECT 1 FROM money_accounts AS source
  WHERE source.id = NEW.money_account_id
    AND NEW.code = 'money:' || source.sync_id
    AND NEW.sync_id = 'acct-money-' || source.sync_id
    AND NEW.category = 'asset' AND NEW.is_group = 0 AND NEW.is_contra = 0
    AND NEW.parent_account_id IS (SELECT group_id FROM money_account_liquidity_groups
                                  WHERE kind = source.kind))
BEGIN
  SELECT RAISE(ABORT, 'Money account ledger must match its source and liquidity group');
END;

CREATE TRIGGER IF NOT EXISTS accounts_money_ledger_shape_update
BEFORE UPDATE OF sync_id, code, category, is_group, is_contra, parent_account_id ON accounts
WHEN NEW.money_account_id IS NOT NULL AND NOT EXISTS (
  SELECT 1 FROM money_accounts AS source
  WHERE source.id = NEW.money_account_id
    AND NEW.code = 'money:' || source.sync_id
    AND NEW.sync_id = 'acct-money-' || source.sync_id
    AND NEW.category = 'asset' AND NEW.is_group = 0 AND NEW.is_contra = 0
    AND NEW.parent_account_id IS (SELECT group_id FROM money_account_liquidity_groups
                                  WHERE kind = source.kind))
BEGIN
  SELECT RAISE(ABORT, 'Money account ledger must match its source and liquidity group');
END;

CREATE TRIGGER IF NOT EXISTS accounts_money_ledger_ownership
BEFORE UPDATE OF money_account_id ON accounts
WHEN NEW.money_account_id IS NOT OLD.money_account_id
BEGIN
  SELECT RAISE(ABORT, 'Money account ledger ownership cannot change');
END;

CREATE TRIGGER IF NOT EXISTS accounts_money_ledger_retained
BEFORE DELETE ON accounts
WHEN OLD.money_account_id IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'Money account ledgers are retained with their source');
END;

CREATE TRIGGER IF NOT EXISTS accounts_money_ledger_number_insert
BEFORE INSERT ON accounts
WHEN NEW.money_account_id IS NOT NULL
  AND NEW.account_number IS NOT (SELECT account_number FROM money_accounts
                                 WHERE id = NEW.money_account_id)
BEGIN
  SELECT RAISE(ABORT, 'Money account number must match its source');
END;

CREATE TRIGGER IF NOT EXISTS accounts_money_ledger_number_update
BEFORE UPDATE OF account_number ON accounts
WHEN NEW.money_account_id IS NOT NULL
  AND NEW.account_number IS NOT (SELECT account_number FROM money_accounts
                                 WHERE id = NEW.money_account_id)
BEGIN
  SELECT RAISE(ABORT, 'Money account number must match its source');
END;
