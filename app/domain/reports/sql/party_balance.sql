-- A party's current balances per currency from its postings: receivable (debit positive) and
-- payable (credit positive), in the currency and in the business currency.
-- Parameters: ?1 the party, ?2 the business currency.
SELECT line.currency,
       coalesce(sum(CASE WHEN account.posting_role = 'accounts_receivable' THEN
                  CASE line.direction WHEN 'debit' THEN line.amount_minor ELSE -line.amount_minor END
                END), 0) AS receivable,
       coalesce(sum(CASE WHEN account.posting_role = 'accounts_payable' THEN
                  CASE line.direction WHEN 'credit' THEN line.amount_minor ELSE -line.amount_minor END
                END), 0) AS payable,
       coalesce(sum(CASE WHEN account.posting_role = 'accounts_receivable' THEN
                  CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                      ELSE -line.base_amount_minor END
                END), 0) AS base_receivable,
       coalesce(sum(CASE WHEN account.posting_role = 'accounts_payable' THEN
                  CASE line.direction WHEN 'credit' THEN line.base_amount_minor
                                      ELSE -line.base_amount_minor END
                END), 0) AS base_payable
FROM journal_lines AS line JOIN accounts AS account ON account.id = line.account_id
WHERE line.party_id = ?1 AND line.base_currency = ?2
  AND account.posting_role IN ('accounts_receivable', 'accounts_payable')
GROUP BY line.currency
ORDER BY line.currency
