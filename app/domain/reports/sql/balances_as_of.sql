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
-- account balance index, which holds every column the sum needs in account order. Otherwise one
-- pass over the entries in storage order, each entry's lines found by the entry index: the lines
-- are read in the order they were written instead of jumping through them account by account
-- (the date is an expression no index serves). Each way starts from its gate, the one row of
-- covers_every_entry, so that the way not taken reads nothing: a condition on it in the WHERE
-- clause alone would be tested once per line read.
ledger_balances AS MATERIALIZED (
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END) AS balance
  FROM covers_every_entry AS gate
  CROSS JOIN journal_lines AS line INDEXED BY idx_journal_lines_account_balance
  WHERE gate.yes AND line.base_currency = ?3
  GROUP BY line.account_id
  UNION ALL
  SELECT line.account_id,
         sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                 ELSE -line.base_amount_minor END) AS balance
  FROM covers_every_entry AS gate
  CROSS JOIN journal_entries AS entry NOT INDEXED
  CROSS JOIN journal_lines AS line ON line.journal_entry_id = entry.id
  WHERE NOT gate.yes AND line.base_currency = ?3
    AND substr(trim(entry.effective_at), 1, 10) <= ?2
  GROUP BY line.account_id
)
