-- The presented account tree, shared by the trial balance and the financial statements. Not a
-- statement of its own: these common table expressions are spliced where a report names
-- /*@account_tree*/, after the report has defined
--   report_accounts(id)               the accounts of the report's categories, and
--   ledger_balances(account_id, balance)  one row per ledger with lines in the report's range
--                                     (base units, debit positive).
-- Parameters: ?5 the search as a LIKE pattern (NULL: no search), ?6 the locale of the labels.
-- Result: tree_rows(id, parent_id, is_group, category, depth, path, label, balance, debit, credit,
-- active_ledgers, nonzero_ledgers), for the kept accounts that the search keeps.
-- The database compiles a common table expression once for every place that names it, and again
-- for everything that one names, so each step below names the earlier ones as few times as it can:
-- naming them freely made compiling the tree cost more than summing a year of lines.
scope AS (
  SELECT account.id, account.parent_account_id, account.is_group, account.category,
         account.account_number, account.code, account.names, account.tree_behavior,
         EXISTS (SELECT 1 FROM journal_lines AS line WHERE line.account_id = account.id)
           AS has_lines,
         -- The parent's facts that hiding and collapsing read, when the parent is in the report.
         parent.tree_behavior AS parent_behavior, parent.is_group AS parent_is_group,
         parent.parent_account_id AS grandparent_id
  FROM accounts AS account JOIN report_accounts AS chosen ON chosen.id = account.id
  LEFT JOIN accounts AS parent
    ON parent.id = account.parent_account_id AND parent.id IN (SELECT id FROM report_accounts)
),
-- Each account with itself and each of its ancestors in the report, carrying what hiding reads.
scope_closure (ancestor_id, ancestor_behavior, account_id, has_lines) AS (
  SELECT id, tree_behavior, id, has_lines FROM scope
  UNION ALL
  SELECT scope.parent_account_id, scope.parent_behavior, scope_closure.account_id,
         scope_closure.has_lines
  FROM scope_closure JOIN scope ON scope.id = scope_closure.ancestor_id
  WHERE scope.parent_account_id IS NOT NULL
),
-- hide_when_unused accounts without a line anywhere below them leave with their subtree.
hidden AS (
  SELECT account_id AS id
  FROM (SELECT account_id, ancestor_behavior,
               max(has_lines) OVER (PARTITION BY ancestor_id) AS lines_below
        FROM scope_closure)
  WHERE ancestor_behavior = 'hide_when_unused' AND NOT lines_below
),
kept AS (
  SELECT scope.* FROM scope WHERE scope.id NOT IN (SELECT id FROM hidden)
),
-- A collapse_single_child group whose only kept child is a ledger gives way to that child. Read
-- from the children's side: a kept child's parent in the report is kept too.
collapsed AS (
  SELECT child.parent_account_id AS id, child.grandparent_id AS parent_account_id
  FROM kept AS child
  WHERE child.parent_behavior = 'collapse_single_child' AND child.parent_is_group = 1
  GROUP BY child.parent_account_id
  HAVING count(*) = 1 AND max(child.is_group) = 0
),
nodes AS (
  SELECT kept.id,
         CASE WHEN collapsed.id IS NOT NULL THEN collapsed.parent_account_id
              ELSE kept.parent_account_id END AS parent_id,
         kept.is_group, kept.category, kept.account_number, kept.code, kept.names,
         -- One step of the ordering path: numbered accounts first by number, then the others by
         -- code, each followed by the id zero-padded to 20 digits.
         CASE WHEN kept.account_number IS NULL THEN '1' || kept.code
              ELSE '0' || kept.account_number END || char(1) || printf('%020d', kept.id) AS step
  FROM kept LEFT JOIN collapsed ON collapsed.id = kept.parent_account_id
  WHERE kept.id NOT IN (SELECT id FROM collapsed)
),
paths (id, depth, path) AS (
  SELECT id, 0, step FROM nodes
  WHERE parent_id IS NULL OR parent_id NOT IN (SELECT id FROM nodes)
  UNION ALL
  SELECT nodes.id, paths.depth + 1, paths.path || char(2) || nodes.step
  FROM paths JOIN nodes ON nodes.parent_id = paths.id
),
node_closure (ancestor_id, account_id) AS (
  SELECT id, id FROM nodes
  UNION ALL
  SELECT nodes.parent_id, node_closure.account_id
  FROM node_closure JOIN nodes ON nodes.id = node_closure.ancestor_id
  -- A parent outside the tree ends the walk at the next step; the rows naming it join nothing.
  WHERE nodes.parent_id IS NOT NULL
),
subtree AS (
  SELECT node_closure.ancestor_id AS id, sum(ledger_balances.balance) AS balance,
         sum(max(ledger_balances.balance, 0)) AS debit,
         sum(max(-ledger_balances.balance, 0)) AS credit,
         count(*) AS active_ledgers,
         sum(ledger_balances.balance != 0) AS nonzero_ledgers
  FROM node_closure JOIN ledger_balances ON ledger_balances.account_id = node_closure.account_id
  GROUP BY node_closure.ancestor_id
),
-- The search matches the number, the code as shown (a template account's node key, without the
-- "chart:<template>:" it is stored under) or any name; matches keep their ancestors and
-- descendants.
matches AS (
  SELECT nodes.id FROM nodes
  WHERE ?5 IS NULL
     OR nodes.account_number LIKE ?5 ESCAPE '\'
     OR CASE WHEN substr(nodes.code, 1, 6) = 'chart:'
             -- rtrim with every other character of the code leaves it up to its last ':'.
             THEN substr(nodes.code, length(rtrim(nodes.code, replace(nodes.code, ':', ''))) + 1)
             ELSE nodes.code END LIKE ?5 ESCAPE '\'
     OR EXISTS (SELECT 1 FROM json_each(nodes.names) AS name
                WHERE name.type = 'text' AND name.value LIKE ?5 ESCAPE '\')
),
-- One pass over the closure: a pair whose ancestor matches keeps the descendant, a pair whose
-- descendant matches keeps the ancestor. Read only when there is a search: the join pairs every
-- closure row with every match.
searched AS (
  SELECT DISTINCT CASE WHEN node_closure.ancestor_id = matches.id THEN node_closure.account_id
                       ELSE node_closure.ancestor_id END AS id
  FROM node_closure JOIN matches
    ON matches.id = node_closure.ancestor_id OR matches.id = node_closure.account_id
),
tree_rows AS (
  SELECT nodes.id, nodes.parent_id, nodes.is_group, nodes.category, paths.depth, paths.path,
         -- number · name, the name read in the locale, then Arabic, then English, then the
         -- first name given.
         CASE WHEN nodes.account_number IS NULL THEN '' ELSE nodes.account_number || ' · ' END
           || coalesce((SELECT trim(name.value) FROM json_each(nodes.names) AS name
                        WHERE name.type = 'text' AND trim(name.value) != ''
                        ORDER BY CASE name.key WHEN ?6 THEN 0 WHEN 'ar' THEN 1 WHEN 'en' THEN 2
                                 ELSE 3 END, name.id
                        LIMIT 1), nodes.code) AS label,
         coalesce(subtree.balance, 0) AS balance, coalesce(subtree.debit, 0) AS debit,
         coalesce(subtree.credit, 0) AS credit,
         coalesce(subtree.active_ledgers, 0) AS active_ledgers,
         coalesce(subtree.nonzero_ledgers, 0) AS nonzero_ledgers
  FROM nodes JOIN paths ON paths.id = nodes.id
  LEFT JOIN subtree ON subtree.id = nodes.id
  WHERE ?5 IS NULL OR nodes.id IN (SELECT id FROM searched)
)
