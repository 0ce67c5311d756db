-- Receivables or payables aged as of the cut-off ?1: the open charge of every credit document
-- (invoices, or bills) and the open credit of every note (credit notes, or debit notes) issued on
-- or before the cut-off and not withdrawn by then (reversed on a date or archived), one row per
-- document in its own currency, with its age in days past the due date sorted into a bucket;
-- then a total per bucket and currency and a total per currency.
-- A document's open charge is its total less what was settled on or before the cut-off (payment
-- and note allocations still in force then) and less its price allowances, never below 0; a
-- note's open credit is its total less what it was matched to by then.
-- Parameters: ?1 the cut-off date, ?2 the business currency, ?3 'receivable' or 'payable',
-- ?4 include documents with nothing open (0/1), ?5 the party name search pattern or NULL.
WITH documents AS (
  SELECT 'invoice' AS kind, id, customer_id AS party_id, coalesce(document_number, invoice_number)
           AS reference, currency, base_currency, total_amount_minor, issued_at, due_date,
         posting_reversal_on, archived_at, docstatus, 0 AS is_note
  FROM invoices WHERE ?3 = 'receivable'
  UNION ALL
  SELECT 'credit_note', id, customer_id, coalesce(document_number, credit_note_number), currency,
         base_currency, total_amount_minor, issued_at, due_date, posting_reversal_on, archived_at,
         docstatus, 1
  FROM credit_notes WHERE ?3 = 'receivable' AND credit_note_purpose IS NULL
  UNION ALL
  SELECT 'bill', id, vendor_id, coalesce(document_number, bill_number), currency, base_currency,
         total_amount_minor, issued_at, due_date, posting_reversal_on, archived_at, docstatus, 0
  FROM bills WHERE ?3 = 'payable'
  UNION ALL
  SELECT 'debit_note', id, vendor_id, coalesce(document_number, debit_note_number), currency,
         base_currency, total_amount_minor, issued_at, due_date, posting_reversal_on, archived_at,
         docstatus, 1
  FROM debit_notes WHERE ?3 = 'payable'
),
-- In force at the cut-off: issued by then, and not reversed or archived by then.
standing AS (
  SELECT * FROM documents
  WHERE docstatus = 1 AND base_currency = ?2 AND substr(trim(issued_at), 1, 10) <= ?1
    AND (posting_reversal_on IS NULL OR substr(posting_reversal_on, 1, 10) > ?1)
    AND (archived_at IS NULL OR substr(archived_at, 1, 10) > ?1)
),
-- Allocations in force at the cut-off: effective by then, not removed by then, their payment
-- posted (or voided only later) and their allocation action shared or about to be.
allocations AS (
  SELECT allocation.* FROM payment_allocations AS allocation
  LEFT JOIN payments AS payment ON payment.id = allocation.payment_id
  LEFT JOIN payment_allocation_actions AS action ON action.sync_id = allocation.action_sync_id
  LEFT JOIN payment_allocation_actions AS removal
    ON removal.sync_id = allocation.removed_by_action_sync_id
  WHERE substr(coalesce(allocation.effective_date, allocation.created_at), 1, 10) <= ?1
    AND (allocation.archived_at IS NULL OR substr(allocation.archived_at, 1, 10) > ?1)
    AND (allocation.removed_by_action_sync_id IS NULL OR removal.effective_date > ?1)
    AND (allocation.payment_id IS NULL OR payment.status = 'posted'
         OR substr(payment.voided_at, 1, 10) > ?1)
    AND (allocation.action_sync_id IS NULL
         OR action.status IN ('local', 'pending', 'admitted'))
),
settled AS (
  SELECT target_kind AS kind, target_id AS id, sum(allocated_target_amount_minor) AS amount
  FROM allocations GROUP BY target_kind, target_id
),
-- What a note was matched to: the documents it settled and the payments that refunded it.
matched AS (
  SELECT 'credit_note' AS kind, credit_note_id AS id, sum(allocated_target_amount_minor) AS amount
  FROM allocations WHERE credit_note_id IS NOT NULL GROUP BY credit_note_id
  UNION ALL
  SELECT 'debit_note', debit_note_id, sum(allocated_target_amount_minor)
  FROM allocations WHERE debit_note_id IS NOT NULL GROUP BY debit_note_id
),
allowances AS (
  SELECT 'invoice' AS kind, source_invoice_id AS id, sum(total_amount_minor) AS amount
  FROM credit_notes AS note
  WHERE credit_note_purpose = 'price_allowance' AND source_invoice_id IS NOT NULL
    AND docstatus = 1 AND substr(trim(issued_at), 1, 10) <= ?1
    AND (posting_reversal_on IS NULL OR substr(posting_reversal_on, 1, 10) > ?1)
    AND (archived_at IS NULL OR substr(archived_at, 1, 10) > ?1)
  GROUP BY source_invoice_id
),
open_documents AS (
  SELECT standing.*,
         CASE WHEN standing.is_note = 0
              THEN max(0, standing.total_amount_minor - coalesce(settled.amount, 0)
                            - coalesce(allowances.amount, 0))
              ELSE 0 END AS open_charge,
         CASE WHEN standing.is_note = 1
              THEN standing.total_amount_minor - coalesce(settled.amount, 0)
                     - coalesce((SELECT sum(matched.amount) FROM matched
                                 WHERE matched.kind = standing.kind AND matched.id = standing.id),
                                0)
              ELSE 0 END AS note_credit,
         CAST(julianday(?1) - julianday(standing.due_date) AS INTEGER) AS age
  FROM standing
  LEFT JOIN settled ON settled.kind = standing.kind AND settled.id = standing.id
  LEFT JOIN allowances ON allowances.kind = standing.kind AND allowances.id = standing.id
),
buckets (bucket, position, label) AS (
  VALUES ('notDue', 1, 'Not yet due'), ('dueToday', 2, 'Due on report date'),
         ('days1to30', 3, '1–30 days overdue'), ('days31to60', 4, '31–60 days overdue'),
         ('days61to90', 5, '61–90 days overdue'), ('days91Plus', 6, '91+ days overdue'),
         ('unknown', 7, 'Due date unknown')
),
aged AS (
  SELECT open_documents.*, coalesce(party.name, 'Unassigned party') AS label,
         CASE WHEN due_date IS NULL THEN 'unknown'
              WHEN age < 0 THEN 'notDue'
              WHEN age = 0 THEN 'dueToday'
              WHEN age <= 30 THEN 'days1to30'
              WHEN age <= 60 THEN 'days31to60'
              WHEN age <= 90 THEN 'days61to90'
              ELSE 'days91Plus' END AS bucket
  FROM open_documents LEFT JOIN parties AS party ON party.id = open_documents.party_id
  WHERE (?4 = 1 OR open_charge != 0 OR note_credit != 0)
    AND (?5 IS NULL OR coalesce(party.name, 'Unassigned party') LIKE ?5 ESCAPE '\')
)
SELECT kind || '-' || aged.id AS id,
       currency || char(1) || '0' || lower(aged.label) || char(1)
         || printf('%020d', coalesce(party_id, 0)) || char(1) || substr(trim(issued_at), 1, 10)
         || char(1) || kind || char(1) || printf('%020d', aged.id) AS position,
       json_object('label', aged.label, 'partyId', party_id, 'reference', reference,
                   'dueDate', due_date, 'ageBucket', buckets.label, 'bucket', aged.bucket,
                   'currency', currency, 'openCharge', open_charge, 'noteCredit', note_credit,
                   'documentKind', kind, 'documentId', aged.id) AS data
FROM aged JOIN buckets ON buckets.bucket = aged.bucket
UNION ALL
SELECT 'total-' || currency || '-' || aged.bucket, currency || char(1) || '1' || buckets.position,
       json_object('label', buckets.label, 'ageBucket', buckets.label, 'bucket', aged.bucket,
                   'currency', currency, 'openCharge', sum(open_charge),
                   'noteCredit', sum(note_credit), 'emphasis', 'group')
FROM aged JOIN buckets ON buckets.bucket = aged.bucket
GROUP BY currency, aged.bucket
UNION ALL
SELECT 'total-' || currency, currency || char(1) || '2',
       json_object('label', 'Total', 'currency', currency, 'openCharge', sum(open_charge),
                   'noteCredit', sum(note_credit), 'emphasis', 'total')
FROM aged GROUP BY currency
