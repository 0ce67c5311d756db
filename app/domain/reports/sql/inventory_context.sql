-- The inventory accounting state of a range ?1 to ?2: the method in force on ?2, the end of the
-- last approved inventory close, and the period status: pending_cost when an invoice sold short
-- has an unresolved cost in the range; pending when under the periodic method the range is not
-- covered by approved inventory closes without gaps; closed when an approved close ends on ?2;
-- else continuous. method is NULL when no policy is in force.
WITH RECURSIVE
policy AS (
  SELECT method FROM inventory_policy_revisions WHERE effective_from <= ?2
  ORDER BY effective_from DESC LIMIT 1
),
approved AS (
  SELECT period.starts_on, period.ends_on
  FROM accounting_closes AS close JOIN accounting_periods AS period ON period.id = close.period_id
  WHERE close.kind = 'inventory' AND close.state = 'closed'
),
-- The approved closes chained day after day from the one covering the start of the range.
covered (ends_on) AS (
  SELECT ends_on FROM approved WHERE starts_on <= ?1 AND ends_on >= ?1
  UNION
  SELECT approved.ends_on FROM covered
  JOIN approved ON approved.starts_on = date(covered.ends_on, '+1 day')
)
SELECT (SELECT method FROM policy) AS method,
       (SELECT max(ends_on) FROM approved) AS last_approved_close_on,
       CASE
         WHEN EXISTS (SELECT 1 FROM inventory_unresolved_issues
                      WHERE source_kind = 'invoice'
                        AND substr(effective_at, 1, 10) BETWEEN ?1 AND ?2) THEN 'pending_cost'
         WHEN (SELECT method FROM policy) = 'periodic'
              AND coalesce((SELECT max(ends_on) FROM covered), '') < ?2 THEN 'pending'
         WHEN EXISTS (SELECT 1 FROM approved WHERE ends_on = ?2) THEN 'closed'
         ELSE 'continuous'
       END AS period_status
