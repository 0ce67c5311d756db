-- Cash flow from ?1 to ?2 by the direct method: opening cash, cash received from and paid for
-- operations, the net cash of operating, investing and financing activities, the effect of
-- exchange differences, opening balances recorded in the period (only when not zero), the net
-- change and the closing cash. An entry whose cash lines net to zero (cash moved between cash
-- accounts) adds nothing to any section.
-- Parameters: ?1 from, ?2 to, ?3 the business currency.
WITH RECURSIVE
/*@cash_flow_movements*/,
opening_kinds (kind) AS (
  VALUES ('party_opening_balance'), ('money_account_opening_balance'), ('opening_balance_document')
),
period AS (
  SELECT movements.*, cash - fx AS flow,
         source_kind IN (SELECT kind FROM opening_kinds) AS is_opening
  FROM movements WHERE touches_cash AND posted_on BETWEEN ?1 AND ?2
),
figures AS (
  SELECT
    (SELECT coalesce(sum(cash), 0) FROM movements WHERE touches_cash AND posted_on < ?1)
      AS opening,
    coalesce(sum(CASE WHEN NOT is_opening AND section = 'operating' AND flow > 0 THEN flow END), 0)
      AS received,
    coalesce(sum(CASE WHEN NOT is_opening AND section = 'operating' AND flow < 0 THEN flow END), 0)
      AS paid,
    coalesce(sum(CASE WHEN NOT is_opening AND section = 'investing' THEN flow END), 0)
      AS investing,
    coalesce(sum(CASE WHEN NOT is_opening AND section = 'financing' THEN flow END), 0)
      AS financing,
    coalesce(sum(CASE WHEN NOT is_opening THEN fx END), 0) AS exchange,
    coalesce(sum(CASE WHEN is_opening THEN cash END), 0) AS openings,
    coalesce(sum(cash), 0) AS net_change
  FROM period
),
activity (id, position, label, amount, emphasis) AS (
  SELECT 'opening-cash', 1, 'Opening cash', opening, 'total' FROM figures
  UNION ALL SELECT 'operating-received', 2, 'Cash received from operations', received, NULL
    FROM figures
  UNION ALL SELECT 'operating-paid', 3, 'Cash paid for operations', paid, NULL FROM figures
  UNION ALL SELECT 'operating', 4, 'Net cash from operating activities', received + paid, 'group'
    FROM figures
  UNION ALL SELECT 'investing', 5, 'Net cash from investing activities', investing, 'group'
    FROM figures
  UNION ALL SELECT 'financing', 6, 'Net cash from financing activities', financing, 'group'
    FROM figures
  UNION ALL SELECT 'exchange', 7, 'Effect of exchange differences', exchange, NULL FROM figures
  UNION ALL SELECT 'opening-adjustments', 8, 'Opening balance adjustments recorded in the period',
    openings, NULL FROM figures WHERE openings != 0
  UNION ALL SELECT 'net-change', 9, 'Net change in cash', net_change, 'total' FROM figures
  UNION ALL SELECT 'closing-cash', 10, 'Closing cash', opening + net_change, 'total' FROM figures
)
SELECT id, printf('%02d', position) AS position,
       json_object('label', label, 'amount', amount, 'emphasis', emphasis) AS data
FROM activity
