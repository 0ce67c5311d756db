-- Opening rows of the stock ledger when one product is chosen: one per location where it ever
-- moved, with its movements before ?1 grouped by quantity (quantity NULL for the group of later
-- movements, which only make the row exist); the report adds them up exactly.
-- Parameters: as inventory_ledger.
WITH
/*@stock_movements*/
SELECT 'opening-' || product_id || '-' || coalesce(location_id, 'none') AS id,
       '0' || printf('%020d', product_id) || char(1) || location_name AS position,
       product_id, location_id, product_name, unit, location_name,
       CASE WHEN moved_on < ?1 THEN quantity END AS quantity, count(*) AS count
FROM movements WHERE ?3 IS NOT NULL
GROUP BY product_id, location_id, CASE WHEN moved_on < ?1 THEN quantity END
