-- Balance sheet as of ?2: asset, liability and equity accounts from the beginning of the books;
-- an account's amount is its subtree's balance, liabilities and equity with the sign turned.
-- Ends with the unclosed earnings (revenue and expense not yet transferred), the total assets,
-- the total liabilities and equity (earnings included) and their difference, always shown.
-- Parameters: ?1 unused, ?2 the date, ?3 the business currency, ?4 include accounts without
-- activity (0/1), ?5 the search pattern or NULL, ?6 the locale.
WITH RECURSIVE
report_accounts AS (SELECT id FROM accounts WHERE category IN ('asset', 'liability', 'equity')),
/*@balances_as_of*/,
/*@account_tree*/,
shown AS (SELECT * FROM tree_rows WHERE ?4 = 1 OR active_ledgers > 0),
sums AS (
  SELECT coalesce(sum(CASE WHEN account.category = 'asset' THEN balance END), 0) AS assets,
         coalesce(-sum(CASE WHEN account.category IN ('liability', 'equity') THEN balance END), 0)
           AS liabilities_and_equity,
         coalesce(-sum(CASE WHEN account.category IN ('revenue', 'expense') THEN balance END), 0)
           AS earnings
  FROM ledger_balances JOIN accounts AS account ON account.id = ledger_balances.account_id
),
totals (id, position, label, amount) AS (
  SELECT 'unclosed-earnings', '1' || '1', 'Unclosed earnings / losses', earnings FROM sums
  UNION ALL
  SELECT 'total-assets', '1' || '2', 'Total assets', assets FROM sums
  UNION ALL
  SELECT 'total-liabilities-and-equity', '1' || '3', 'Total liabilities and equity',
         liabilities_and_equity + earnings FROM sums
  UNION ALL
  SELECT 'difference', '1' || '4', 'Difference (assets − liabilities − equity)',
         assets - (liabilities_and_equity + earnings) FROM sums
)
SELECT 'account-' || id AS id, '0' || path AS position,
       json_object('label', label,
                   'amount', CASE WHEN category = 'asset' THEN balance ELSE -balance END,
                   'depth', depth, 'emphasis', CASE WHEN is_group = 1 THEN 'group' END,
                   'accountId', id, 'isGroup', is_group) AS data
FROM shown
UNION ALL
SELECT id, position, json_object('label', label, 'amount', amount, 'depth', 0,
                                 'emphasis', 'total')
FROM totals
