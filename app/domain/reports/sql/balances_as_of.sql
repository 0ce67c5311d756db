-- The balance of every ledger as of ?2, shared by the trial balance and the balance sheet. Not a
-- statement of its own: these common table expressions are spliced where a report names
-- /*@balances_as_of*/.
-- Parameters: ?2 the date, ?3 the business currency.
-- Result: ledger_balances(account_id, balance), one row per ledger with lines up to and including
-- the date (base units, debit positive).

-- Whether the date is on or after every entry's date (the usual trial balance, as of today): the
-- latest date comes from the date index, and an entry whose stored date does not start with a
-- digit (which that index would not order by its date) sends the report the long way.
covers_every_entry(yes) AS MATERIALIZED (
  SELECT coalesce((SELECT substr(max(effective_at), 1, 10) FROM journal_entries) <= ?2, 1)
         AND NOT EXISTS (SELECT 1 FROM journal_entries WHERE effective_at < '0')
),
-- One sum per ledger. When the date covers every entry, the lines alone are summed from the
-- account balance index, which holds every column the sum needs in account order, so the sums
-- come out in that order with nothing to sort. Otherwise one pass over the entries in storage
-- order, each entry's lines found by the entry index: the lines are read in the order they were
-- written instead of jumping through them account by account (the date is an expression no index
-- serves). Each way opens its scan at a bound that its gate turns into NULL when the other way is
-- taken, so that the way not taken reads nothing: the bound is worked out once, before the scan.
-- Joining the one-row gate as an outer loop instead would hide the index order from the grouping
-- (every line would go through a sort), and testing it in the WHERE clause alone would still read
-- every line.
ledger_balances AS MATERIALIZED (
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END) AS balance
  FROM journal_lines AS line INDEXED BY idx_journal_lines_account_balance
  WHERE line.account_id >= (SELECT CASE WHEN yes THEN -9223372036854775808 END
                            FROM covers_every_entry)
    AND line.base_currency = ?3
  GROUP BY line.account_id
  UNION ALL
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END) AS balance
  FROM journal_entries AS entry
  CROSS JOIN journal_lines AS line ON line.journal_entry_id = entry.id
  WHERE entry.id >= (SELECT CASE WHEN NOT yes THEN -9223372036854775808 END
                     FROM covers_every_entry)
    AND line.base_currency = ?3
    AND substr(trim(entry.effective_at), 1, 10) <= ?2
  GROUP BY line.account_id
)
