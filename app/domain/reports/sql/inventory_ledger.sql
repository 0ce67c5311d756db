-- Stock ledger from ?1 to ?2: when one product is chosen, an opening row per location, then each
-- movement with its quantity in or out, the running balance per product and location, and its
-- source as reference.
-- Parameters: ?1 from, ?2 to, ?3 product, ?4 location, ?5 category (each NULL for all),
-- ?6 the product name search pattern or NULL.
WITH
/*@stock_movements*/,
openings AS (
  SELECT product_id, location_id, product_name, unit, location_name,
         total(CASE WHEN moved_on < ?1 THEN quantity END) AS balance
  FROM movements WHERE ?3 IS NOT NULL
  GROUP BY product_id, location_id
),
ranged AS (
  SELECT movements.*,
         coalesce((SELECT balance FROM openings AS opening
                   WHERE opening.product_id = movements.product_id
                     AND opening.location_id IS movements.location_id), 0)
           + sum(quantity) OVER (PARTITION BY product_id, location_id
                                 ORDER BY moved_on, id) AS balance
  FROM movements WHERE moved_on BETWEEN ?1 AND ?2
)
SELECT 'opening-' || product_id || '-' || coalesce(location_id, 'none') AS id,
       '0' || printf('%020d', product_id) || char(1) || location_name AS position,
       json_object('date', ?1, 'label', product_name, 'location', location_name,
                   'reference', 'Opening balance', 'unit', unit, 'balance', balance,
                   'emphasis', 'opening') AS data
FROM openings
UNION ALL
SELECT 'movement-' || id, '1' || moved_on || printf('%020d', id),
       json_object('date', moved_on, 'label', product_name, 'location', location_name,
                   'reference', source_kind || coalesce(' #' || source_id, ''), 'unit', unit,
                   'incoming', CASE WHEN quantity > 0 THEN quantity ELSE 0 END,
                   'outgoing', CASE WHEN quantity < 0 THEN -quantity ELSE 0 END,
                   'balance', balance)
FROM ranged
