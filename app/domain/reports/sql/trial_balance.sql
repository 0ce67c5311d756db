-- Trial balance as of ?2: each ledger's balance (debit positive) up to and including the date;
-- a ledger shows its balance as debit or credit, a group the sums of its ledgers' columns.
-- Parameters: ?1 unused, ?2 the date, ?3 the business currency, ?4 include zero balances (0/1),
-- ?5 the search pattern or NULL, ?6 the locale.
WITH RECURSIVE
report_accounts AS (SELECT id FROM accounts),
/*@balances_as_of*/,
/*@account_tree*/,
shown AS (
  SELECT * FROM tree_rows
  WHERE ?4 = 1 OR nonzero_ledgers > 0
)
SELECT 'account-' || id AS id, '0' || path AS position,
       json_object('label', label, 'debit', debit, 'credit', credit, 'depth', depth,
                   'emphasis', CASE WHEN is_group = 1 THEN 'group' END, 'accountId', id,
                   'isGroup', is_group) AS data
FROM shown
UNION ALL
SELECT 'total', '1',
       json_object('label', 'Total', 'debit', coalesce(sum(debit), 0),
                   'credit', coalesce(sum(credit), 0), 'depth', 0, 'emphasis', 'total',
                   'ledgerCount', count(*),
                   'difference', coalesce(sum(debit), 0) - coalesce(sum(credit), 0))
FROM shown WHERE is_group = 0
