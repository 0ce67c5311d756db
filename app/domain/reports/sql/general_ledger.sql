-- The general ledger of account ?4 from ?1 to ?2, in the business currency: an opening row (the
-- balance before ?1), one row per journal line of the account (or, for a group, of its ledgers)
-- in date order, lines of one entry together, with debit, credit and the running balance (debit
-- positive), and a closing row with the period's debit and credit. Each line names its entry and
-- the document, payment or journal it came from, for drill-down.
-- Parameters: ?1 from, ?2 to, ?3 the business currency, ?4 the account.
WITH RECURSIVE
ledgers(id) AS (
  SELECT id FROM accounts WHERE id = ?4
  UNION ALL
  SELECT child.id FROM accounts AS child JOIN ledgers ON child.parent_account_id = ledgers.id
),
selected AS (
  SELECT line.id, line.journal_entry_id, line.line_index, line.description,
         substr(trim(entry.effective_at), 1, 10) AS posted_on,
         entry.source_kind, entry.source_id, entry.description AS entry_description,
         CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE 0 END AS debit,
         CASE line.direction WHEN 'credit' THEN line.base_amount_minor ELSE 0 END AS credit
  FROM journal_lines AS line INDEXED BY idx_journal_lines_account_balance
  JOIN journal_entries AS entry ON entry.id = line.journal_entry_id
  WHERE line.account_id IN (SELECT id FROM ledgers)
    AND line.base_currency = ?3
    AND substr(trim(entry.effective_at), 1, 10) <= ?2
),
opening AS (
  SELECT coalesce(sum(CASE WHEN posted_on < ?1 THEN debit - credit END), 0) AS balance,
         coalesce(sum(CASE WHEN posted_on >= ?1 THEN debit END), 0) AS period_debit,
         coalesce(sum(CASE WHEN posted_on >= ?1 THEN credit END), 0) AS period_credit
  FROM selected
),
postings AS (
  SELECT selected.*,
         (SELECT balance FROM opening) + sum(debit - credit) OVER running AS balance,
         row_number() OVER running AS sequence
  FROM selected
  WHERE posted_on >= ?1
  WINDOW running AS (ORDER BY posted_on, journal_entry_id, line_index, id)
)
SELECT 'opening' AS id, '0' AS position,
       json_object('date', ?1, 'reference', 'Opening balance', 'balance', balance,
                   'emphasis', 'opening') AS data
FROM opening
UNION ALL
SELECT 'line-' || id, '1' || printf('%020d', sequence),
       json_object('date', posted_on,
                   'reference', CASE source_kind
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
                     END,
                   'description', coalesce(description, entry_description),
                   'debit', debit, 'credit', credit, 'balance', balance,
                   'journalEntryId', journal_entry_id,
                   'documentKind', CASE WHEN source_kind IN ('invoice', 'bill', 'credit_note',
                                                             'debit_note', 'payment')
                                        THEN source_kind END,
                   'documentId', CASE WHEN source_kind IN ('invoice', 'bill', 'credit_note',
                                                           'debit_note', 'payment')
                                      THEN source_id END)
FROM postings
UNION ALL
SELECT 'closing', '2',
       json_object('date', ?2, 'reference', 'Closing balance', 'debit', period_debit,
                   'credit', period_credit, 'balance', balance + period_debit - period_credit,
                   'emphasis', 'closing')
FROM opening
