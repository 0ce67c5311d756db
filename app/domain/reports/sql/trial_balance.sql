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
),
-- The rows and the total come out of one pass over shown: naming shown a second time would make
-- the database compile the whole account tree a second time, which costs more than the report's
-- own reading. The total is appended to the array of rows.
page AS (
  SELECT json_insert(
           json_group_array(json_array(
             'account-' || id, '0' || path,
             json_object('label', label, 'debit', debit, 'credit', credit, 'depth', depth,
                         'emphasis', CASE WHEN is_group = 1 THEN 'group' END, 'accountId', id,
                         'isGroup', is_group))),
           '$[#]',
           json_array('total', '1',
             json_object('label', 'Total',
                         'debit', coalesce(sum(CASE WHEN is_group = 0 THEN debit END), 0),
                         'credit', coalesce(sum(CASE WHEN is_group = 0 THEN credit END), 0),
                         'depth', 0, 'emphasis', 'total',
                         'ledgerCount', count(CASE WHEN is_group = 0 THEN 1 END),
                         'difference',
                         coalesce(sum(CASE WHEN is_group = 0 THEN debit - credit END), 0))))
           AS rows
  FROM shown
)
SELECT row.value ->> 0 AS id, row.value ->> 1 AS position, row.value ->> 2 AS data
FROM page, json_each(page.rows) AS row
