-- Stock balance from ?1 to ?2 per product and location: the opening quantity (before ?1), the
-- quantities in and out within the range and the closing balance, in the product's unit.
-- Parameters: ?1 from, ?2 to, ?3 product, ?4 location, ?5 category (each NULL for all),
-- ?6 the product name search pattern or NULL, ?7 include zero rows (0/1).
WITH
/*@stock_movements*/,
balances AS (
  SELECT product_id, location_id, product_name, unit, location_name,
         total(CASE WHEN moved_on < ?1 THEN quantity END) AS opening,
         total(CASE WHEN moved_on BETWEEN ?1 AND ?2 AND quantity > 0 THEN quantity END)
           AS incoming,
         total(CASE WHEN moved_on BETWEEN ?1 AND ?2 AND quantity < 0 THEN -quantity END)
           AS outgoing
  FROM movements WHERE moved_on <= ?2
  GROUP BY product_id, location_id
)
SELECT 'stock-' || product_id || '-' || coalesce(location_id, 'none') AS id,
       lower(product_name) || char(1) || printf('%020d', product_id) || char(1)
         || lower(location_name) AS position,
       json_object('label', product_name, 'productId', product_id, 'location', location_name,
                   'locationId', location_id, 'unit', unit, 'opening', opening,
                   'incoming', incoming, 'outgoing', outgoing,
                   'balance', opening + incoming - outgoing) AS data
FROM balances
WHERE ?7 = 1 OR opening != 0 OR incoming != 0 OR outgoing != 0
