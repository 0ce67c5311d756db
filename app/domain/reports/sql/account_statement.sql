-- A statement of postings from ?1 to ?2 per currency: an opening row (the balance before ?1), one
-- row per posting in date order (postings of one entry together, in line order) with the running
-- balance in the currency and in the business currency, and a closing row with the period's
-- debit and credit. The postings are those of party ?4 on its receivable, payable, unbilled and
-- advance ledgers, or (when ?4 is NULL) those of money account ?5 on its ledger or on the cash,
-- bank and wallet ledgers.
-- Itemised (?6 = 1), the last posting of each document's entry is followed by the document's
-- item lines: name, code, quantity, unit, unit price and line total, in the document's currency.
-- Parameters: ?1 from, ?2 to, ?3 the business currency, ?4 the party or NULL, ?5 the money
-- account or NULL, ?6 itemised (0/1).
WITH selected AS (
  SELECT line.id, line.journal_entry_id, line.line_index, line.currency, line.description,
         substr(trim(entry.effective_at), 1, 10) AS posted_on,
         entry.source_kind, entry.source_id, entry.description AS entry_description,
         CASE line.direction WHEN 'debit' THEN line.amount_minor ELSE 0 END AS debit,
         CASE line.direction WHEN 'credit' THEN line.amount_minor ELSE 0 END AS credit,
         CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                             ELSE -line.base_amount_minor END AS base
  FROM journal_lines AS line
  JOIN journal_entries AS entry ON entry.id = line.journal_entry_id
  JOIN accounts AS account ON account.id = line.account_id
  WHERE line.base_currency = ?3
    AND substr(trim(entry.effective_at), 1, 10) <= ?2
    AND ((?4 IS NOT NULL AND line.party_id = ?4
          AND (account.posting_role IN ('accounts_receivable', 'accounts_payable')
               OR account.template_node_key IN ('unbilled_receivables', 'supplier_advances',
                                                'customer_advances')))
      OR (?4 IS NULL AND ?5 IS NOT NULL
          AND (account.money_account_id = ?5
               OR (line.money_account_id = ?5
                   AND account.posting_role IN ('cash_on_hand', 'bank_account', 'wallet_account')))))
),
-- An allocation action's entry shows on a party statement only when it changes the party's
-- balance: natively when itemised, else in the business currency.
shown AS (
  SELECT * FROM selected
  WHERE ?4 IS NULL OR source_kind != 'payment_allocation_action'
     OR journal_entry_id IN (
       SELECT journal_entry_id FROM selected
       WHERE source_kind = 'payment_allocation_action'
       GROUP BY journal_entry_id, currency
       HAVING CASE WHEN ?6 = 1 THEN sum(debit - credit) ELSE sum(base) END != 0)
),
openings AS (
  SELECT currency, sum(CASE WHEN posted_on < ?1 THEN debit - credit ELSE 0 END) AS balance,
         sum(CASE WHEN posted_on < ?1 THEN base ELSE 0 END) AS base_balance,
         sum(CASE WHEN posted_on >= ?1 THEN debit ELSE 0 END) AS period_debit,
         sum(CASE WHEN posted_on >= ?1 THEN credit ELSE 0 END) AS period_credit
  FROM shown GROUP BY currency
),
postings AS (
  SELECT shown.*,
         openings.balance + sum(debit - credit) OVER running AS balance,
         openings.base_balance + sum(base) OVER running AS base_balance,
         row_number() OVER running AS sequence,
         row_number() OVER (PARTITION BY currency, journal_entry_id
                            ORDER BY line_index DESC, id DESC) AS place_from_entry_end
  FROM shown JOIN openings USING (currency)
  WHERE posted_on >= ?1
  WINDOW running AS (PARTITION BY currency ORDER BY posted_on, journal_entry_id, line_index, id)
),
document_items (kind, document_id, id, name, code, unit, quantity, unit_price, line_total) AS (
  SELECT 'invoice', invoice_id, id, product_name_snapshot, product_code_snapshot,
         selling_unit_name_snapshot, quantity, unit_price_minor, line_total_minor
  FROM invoice_items WHERE ?6 = 1
  UNION ALL
  SELECT 'bill', bill_id, id, product_name_snapshot, product_code_snapshot,
         selling_unit_name_snapshot, quantity, unit_price_minor, line_total_minor
  FROM bill_items WHERE ?6 = 1
  UNION ALL
  SELECT 'credit_note', credit_note_id, id, product_name_snapshot, product_code_snapshot,
         selling_unit_name_snapshot, quantity, unit_price_minor, line_total_minor
  FROM credit_note_items WHERE ?6 = 1
  UNION ALL
  SELECT 'debit_note', debit_note_id, id, product_name_snapshot, product_code_snapshot,
         selling_unit_name_snapshot, quantity, unit_price_minor, line_total_minor
  FROM debit_note_items WHERE ?6 = 1
)
SELECT 'opening-' || currency AS id, currency || char(1) || '0' AS position,
       json_object('date', ?1, 'reference', 'Opening balance', 'currency', currency,
                   'balance', balance, 'baseBalance', base_balance, 'emphasis', 'opening') AS data
FROM openings
UNION ALL
SELECT 'line-' || id, currency || char(1) || '1' || printf('%020d', sequence),
       json_object('date', posted_on,
                   'reference', coalesce(
                     CASE source_kind
                       WHEN 'invoice' THEN (SELECT coalesce(document_number, invoice_number)
                                            FROM invoices WHERE id = source_id)
                       WHEN 'bill' THEN (SELECT coalesce(document_number, bill_number)
                                         FROM bills WHERE id = source_id)
                       WHEN 'credit_note' THEN (SELECT coalesce(document_number, credit_note_number)
                                                FROM credit_notes WHERE id = source_id)
                       WHEN 'debit_note' THEN (SELECT coalesce(document_number, debit_note_number)
                                               FROM debit_notes WHERE id = source_id)
                       WHEN 'payment' THEN (SELECT payment_number FROM payments
                                            WHERE id = source_id)
                     END, description, entry_description),
                   'currency', currency, 'debit', debit, 'credit', credit, 'balance', balance,
                   'baseBalance', base_balance, 'journalEntryId', journal_entry_id)
FROM postings
UNION ALL
SELECT 'item-' || item.kind || '-' || item.id,
       postings.currency || char(1) || '1' || printf('%020d', postings.sequence) || char(1)
         || printf('%020d', item.id),
       json_object('date', postings.posted_on, 'reference', item.name, 'itemName', item.name,
                   'itemCode', item.code, 'quantity', item.quantity, 'itemUnit', item.unit,
                   'unitPrice', item.unit_price, 'lineTotal', item.line_total,
                   'journalEntryId', postings.journal_entry_id, 'emphasis', 'item')
FROM postings
JOIN document_items AS item
  ON item.kind = postings.source_kind AND item.document_id = postings.source_id
WHERE postings.place_from_entry_end = 1
UNION ALL
SELECT 'closing-' || currency, currency || char(1) || '2',
       json_object('date', ?2, 'reference', 'Closing balance', 'currency', currency,
                   'debit', period_debit, 'credit', period_credit,
                   'balance', balance + period_debit - period_credit,
                   'baseBalance', (SELECT coalesce(sum(base), 0) FROM shown AS every
                                   WHERE every.currency = openings.currency),
                   'emphasis', 'closing')
FROM openings
