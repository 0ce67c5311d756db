-- Profit and loss from ?1 to ?2: revenue and expense ledgers over the range, fiscal transfers
-- left out; an account's amount is its subtree's balance, revenue with the sign turned so that
-- income reads positive. Ends with the net result.
-- Parameters: ?1 from, ?2 to, ?3 the business currency, ?4 include accounts without activity
-- (0/1), ?5 the search pattern or NULL, ?6 the locale.
WITH RECURSIVE
report_accounts AS (SELECT id FROM accounts WHERE category IN ('revenue', 'expense')),
-- One pass over the entries in storage order, each entry's lines found by the entry index, then
-- one sum per ledger: the lines are read in the order they were written instead of jumping
-- through them account by account (the date is an expression no index serves).
ledger_balances AS MATERIALIZED (
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END) AS balance
  FROM journal_entries AS entry NOT INDEXED
  CROSS JOIN journal_lines AS line ON line.journal_entry_id = entry.id
  WHERE line.base_currency = ?3
    AND substr(trim(entry.effective_at), 1, 10) BETWEEN ?1 AND ?2
    AND entry.purpose IS NOT 'fiscal_transfer'
    AND line.account_id IN (SELECT id FROM report_accounts)
  GROUP BY line.account_id
),
/*@account_tree*/,
shown AS (SELECT * FROM tree_rows WHERE ?4 = 1 OR active_ledgers > 0),
totals AS (
  SELECT coalesce(-sum(CASE WHEN account.category = 'revenue' THEN balance END), 0) AS revenue,
         coalesce(sum(CASE WHEN account.category = 'expense' THEN balance END), 0) AS expenses
  FROM ledger_balances JOIN accounts AS account ON account.id = ledger_balances.account_id
)
SELECT 'account-' || id AS id, '0' || path AS position,
       json_object('label', label,
                   'amount', CASE WHEN category = 'revenue' THEN -balance ELSE balance END,
                   'depth', depth, 'emphasis', CASE WHEN is_group = 1 THEN 'group' END,
                   'accountId', id, 'isGroup', is_group) AS data
FROM shown
UNION ALL
SELECT 'net-profit', '1',
       json_object('label', 'Net profit / loss', 'amount', revenue - expenses, 'depth', 0,
                   'emphasis', 'total', 'revenue', revenue, 'expenses', expenses)
FROM totals
