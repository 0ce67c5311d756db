-- Trial balance as of ?2: each ledger's balance (debit positive) up to and including the date;
-- a ledger shows its balance as debit or credit, a group the sums of its ledgers' columns.
-- Parameters: ?1 unused, ?2 the date, ?3 the business currency, ?4 include zero balances (0/1),
-- ?5 the search pattern or NULL, ?6 the locale.
WITH RECURSIVE
report_accounts AS (SELECT id FROM accounts),
-- Whether the date is on or after every entry's date (the usual trial balance, as of today): the
-- latest date comes from the date index, and an entry whose stored date does not start with a
-- digit (which that index would not order by its date) sends the report the long way.
covers_every_entry(yes) AS MATERIALIZED (
  SELECT coalesce((SELECT substr(max(effective_at), 1, 10) FROM journal_entries) <= ?2, 1)
         AND NOT EXISTS (SELECT 1 FROM journal_entries WHERE effective_at < '0')
),
-- One sum per ledger. When the date covers every entry, the lines alone are summed in storage
-- order. Otherwise one pass over the entries in storage order, each entry's lines found by the
-- entry index: the lines are read in the order they were written instead of jumping through them
-- account by account (the date is an expression no index serves).
ledger_balances AS MATERIALIZED (
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END) AS balance
  FROM journal_lines AS line NOT INDEXED
  WHERE (SELECT yes FROM covers_every_entry) AND line.base_currency = ?3
  GROUP BY line.account_id
  UNION ALL
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END) AS balance
  FROM journal_entries AS entry NOT INDEXED
  CROSS JOIN journal_lines AS line ON line.journal_entry_id = entry.id
  WHERE NOT (SELECT yes FROM covers_every_entry) AND line.base_currency = ?3
    AND substr(trim(entry.effective_at), 1, 10) <= ?2
  GROUP BY line.account_id
),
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
