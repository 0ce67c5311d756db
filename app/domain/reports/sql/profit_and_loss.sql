-- Profit and loss from ?1 to ?2: revenue and expense ledgers over the range, fiscal transfers
-- left out; an account's amount is its subtree's balance, revenue with the sign turned so that
-- income reads positive. Ends with the net result.
-- Parameters: ?1 from, ?2 to, ?3 the business currency, ?4 include accounts without activity
-- (0/1), ?5 the search pattern or NULL, ?6 the locale.
WITH RECURSIVE
report_accounts AS (SELECT id FROM accounts WHERE category IN ('revenue', 'expense')),
-- The way the range is read, worked out once. Dates are clean when every entry's date starts at
-- its first character (the date check before the report has made sure each starts with a real
-- day): their order is then the order of the date index. Clean dates over a range that holds
-- every entry are read the fastest way, the account balance index.
range_ways(every_entry, by_date) AS MATERIALIZED (
  SELECT clean AND coalesce(first_day >= ?1 AND last_day <= ?2, 1), clean
  FROM (SELECT NOT EXISTS (SELECT 1 FROM journal_entries WHERE effective_at < '0') AS clean,
               (SELECT substr(min(effective_at), 1, 10) FROM journal_entries) AS first_day,
               (SELECT substr(max(effective_at), 1, 10) FROM journal_entries) AS last_day)
),
-- The range's entries other than fiscal transfers, when the range holds only part of them.
range_entries(id) AS (
  -- Clean dates: from the date index (a date starting with a day before the one after ?2 is on or
  -- before ?2).
  SELECT entry.id FROM journal_entries AS entry INDEXED BY idx_journal_entries_effective_at
  WHERE entry.effective_at >= (SELECT CASE WHEN by_date AND NOT every_entry THEN ?1 END
                               FROM range_ways)
    -- ':' follows every digit: past the last day a date can name.
    AND entry.effective_at < coalesce(date(?2, '+1 day'), ':')
    AND substr(entry.effective_at, 1, 10) BETWEEN ?1 AND ?2
    AND entry.purpose IS NOT 'fiscal_transfer'
  UNION ALL
  -- Any other dates: one pass over the entries in storage order, each read by its trimmed date.
  SELECT entry.id FROM journal_entries AS entry
  WHERE entry.id >= (SELECT CASE WHEN NOT by_date THEN -9223372036854775808 END FROM range_ways)
    AND substr(trim(entry.effective_at), 1, 10) BETWEEN ?1 AND ?2
    AND entry.purpose IS NOT 'fiscal_transfer'
),
-- One sum and line count per ledger and way; exactly one way reads anything. Each way starts at
-- a bound (or a list) that is empty unless its gate is open, so the others read nothing.
way_sums(account_id, balance, line_count) AS (
  -- Every entry: each ledger's lines in account order from the account balance index...
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END),
         count(*)
  FROM journal_lines AS line INDEXED BY idx_journal_lines_account_balance
  WHERE line.account_id IN (SELECT id FROM report_accounts
                            WHERE (SELECT every_entry FROM range_ways))
    AND line.base_currency = ?3
  GROUP BY line.account_id
  UNION ALL
  -- ... less the lines of fiscal transfers, found by their own index.
  SELECT line.account_id,
         -sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                  ELSE -line.base_amount_minor END),
         -count(*)
  FROM journal_entries AS entry INDEXED BY idx_journal_entries_fiscal_transfer
  CROSS JOIN journal_lines AS line ON line.journal_entry_id = entry.id
  WHERE entry.purpose = 'fiscal_transfer'
    AND entry.effective_at >= (SELECT CASE WHEN every_entry THEN '' END FROM range_ways)
    AND line.base_currency = ?3
    AND line.account_id IN (SELECT id FROM report_accounts)
  GROUP BY line.account_id
  UNION ALL
  -- Part of the entries: each entry's lines found by the entry index, so that the lines are read
  -- in the order they were written.
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END),
         count(*)
  FROM range_entries AS entry
  CROSS JOIN journal_lines AS line ON line.journal_entry_id = entry.id
  WHERE line.base_currency = ?3
    AND line.account_id IN (SELECT id FROM report_accounts)
  GROUP BY line.account_id
),
-- One sum per ledger with lines in the range (base units, debit positive).
ledger_balances AS MATERIALIZED (
  SELECT account_id, sum(balance) AS balance FROM way_sums
  GROUP BY account_id
  HAVING sum(line_count) > 0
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
