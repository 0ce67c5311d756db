-- Stock ledger from ?1 to ?2: each movement of the range with its quantity and its source as
-- reference, in ledger order per product and location (date, then id). The report adds the
-- running balance, exactly on the decimal values of the quantities, from the opening balances of
-- inventory_ledger_openings.
-- Parameters: ?1 from, ?2 to, ?3 product, ?4 location, ?5 category (each NULL for all),
-- ?6 the product name search pattern or NULL.
WITH
/*@stock_movements*/
SELECT 'movement-' || id AS id, '1' || moved_on || printf('%020d', id) AS position,
       product_id, location_id, quantity, moved_on, product_name, location_name,
       source_kind || coalesce(' #' || source_id, '') AS reference, unit
FROM movements WHERE moved_on BETWEEN ?1 AND ?2
ORDER BY movements.product_id, movements.location_id, movements.moved_on, movements.id
