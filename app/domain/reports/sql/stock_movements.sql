-- The live stock movements with their dates and names, filtered: a movement's date is its
-- document's date (transfers: the transfer date), else its effective date, else its creation
-- day. Spliced where the stock reports name /*@stock_movements*/.
-- Parameters: ?3 the product or NULL, ?4 the location or NULL, ?5 the category or NULL, ?6 the
-- product name search pattern or NULL.
movements AS (
  SELECT event.id, event.product_id, event.location_id, event.quantity, event.source_kind,
         event.source_id, event.event_kind,
         substr(trim(coalesce(
           CASE event.source_kind
             WHEN 'invoice' THEN (SELECT issued_at FROM invoices WHERE id = event.source_id)
             WHEN 'bill' THEN (SELECT issued_at FROM bills WHERE id = event.source_id)
             WHEN 'credit_note' THEN (SELECT issued_at FROM credit_notes WHERE id = event.source_id)
             WHEN 'debit_note' THEN (SELECT issued_at FROM debit_notes WHERE id = event.source_id)
             WHEN 'delivery_note' THEN (SELECT issued_at FROM delivery_notes
                                        WHERE id = event.source_id)
             WHEN 'inventory_transfer' THEN (SELECT transfer_date FROM inventory_transfers
                                             WHERE id = event.source_id)
           END, event.effective_on, event.created_at)), 1, 10) AS moved_on,
         product.name AS product_name,
         coalesce((SELECT json_extract(unit.names, '$.en') FROM units AS unit
                   WHERE unit.id = product.selling_unit_id), '') AS unit,
         coalesce(location.name, '') AS location_name
  FROM inventory_events AS event
  JOIN products AS product ON product.id = event.product_id
  LEFT JOIN locations AS location ON location.id = event.location_id
  WHERE event.archived_at IS NULL
    AND (?3 IS NULL OR event.product_id = ?3)
    AND (?4 IS NULL OR event.location_id = ?4)
    AND (?5 IS NULL OR product.category_id = ?5)
    AND (?6 IS NULL OR product.name LIKE ?6 ESCAPE '\')
)
