-- Stock balance from ?1 to ?2 per product and location: the movements up to ?2 grouped by part
-- (opening: before ?1; incoming and outgoing: within the range) and by quantity, with how many
-- movements have it. The report adds the groups up exactly on their decimal values (a sum of
-- binary numbers here would leave 1.9e-14 where a hundred issues of 0.1 empty a stock of 10);
-- grouping by the stored number keeps the rows few.
-- Parameters: ?1 from, ?2 to, ?3 product, ?4 location, ?5 category (each NULL for all),
-- ?6 the product name search pattern or NULL.
WITH
/*@stock_movements*/
SELECT 'stock-' || product_id || '-' || coalesce(location_id, 'none') AS id,
       lower(product_name) || char(1) || printf('%020d', product_id) || char(1)
         || lower(location_name) AS position,
       product_id, location_id, product_name, unit, location_name,
       CASE WHEN moved_on < ?1 THEN 'opening' WHEN quantity > 0 THEN 'incoming'
            ELSE 'outgoing' END AS part,
       quantity, count(*) AS count
FROM movements WHERE moved_on <= ?2
GROUP BY product_id, location_id, part, quantity
