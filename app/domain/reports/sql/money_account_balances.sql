-- Each money account's balance as of ?1 in its own currency (debit positive) and in the business
-- currency ?2, from the postings the cash and bank statement shows for it: its lines on its own
-- ledger or on the cash, bank and wallet ledgers. Archived accounts are left out.
-- Parameters: ?1 the date, ?2 the business currency.
WITH postings AS (
  SELECT coalesce(ledger.money_account_id, line.money_account_id) AS money_account_id,
         line.currency,
         CASE line.direction WHEN 'debit' THEN line.amount_minor ELSE -line.amount_minor END
           AS amount,
         CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                             ELSE -line.base_amount_minor END AS base
  FROM journal_lines AS line
  JOIN accounts AS ledger ON ledger.id = line.account_id
  JOIN journal_entries AS entry ON entry.id = line.journal_entry_id
  WHERE line.base_currency = ?2
    AND substr(trim(entry.effective_at), 1, 10) <= ?1
    AND (ledger.money_account_id IS NOT NULL
         OR (line.money_account_id IS NOT NULL
             AND ledger.posting_role IN ('cash_on_hand', 'bank_account', 'wallet_account')))
)
SELECT money.id, money.name, money.names, money.kind, money.currency,
       coalesce(sum(CASE WHEN postings.currency = money.currency THEN postings.amount END), 0)
         AS balance,
       coalesce(sum(postings.base), 0) AS base_balance
FROM money_accounts AS money
LEFT JOIN postings ON postings.money_account_id = money.id
WHERE money.archived_at IS NULL
GROUP BY money.id
ORDER BY money.kind, money.id
