-- The revenue of each day from ?1 to ?2, as the profit and loss of that one day gives it: the
-- revenue ledgers' lines in the business currency, fiscal transfers left out, credits positive.
-- Every day of the range has a row, a day without sales with 0.
-- Parameters: ?1 from, ?2 to, ?3 the business currency.
WITH RECURSIVE
days(day) AS (
  SELECT ?1
  UNION ALL
  SELECT date(day, '+1 day') FROM days WHERE day < ?2
),
revenue_accounts AS (SELECT id FROM accounts WHERE category = 'revenue'),
day_revenue AS (
  SELECT substr(trim(entry.effective_at), 1, 10) AS day,
         -sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                  ELSE -line.base_amount_minor END) AS revenue
  FROM journal_entries AS entry
  CROSS JOIN journal_lines AS line ON line.journal_entry_id = entry.id
  WHERE substr(trim(entry.effective_at), 1, 10) BETWEEN ?1 AND ?2
    AND entry.purpose IS NOT 'fiscal_transfer'
    AND line.base_currency = ?3
    AND line.account_id IN (SELECT id FROM revenue_accounts)
  GROUP BY 1
)
SELECT days.day, coalesce(day_revenue.revenue, 0) AS revenue
FROM days LEFT JOIN day_revenue USING (day)
ORDER BY days.day
