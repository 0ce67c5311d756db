-- The cash movements of the entries from ?1 to ?2 (business currency), one row per entry that
-- touches cash: its source kind, its cash amount (base units, in positive), the exchange effect
-- of currency conversions, the section of its other lines and how many sections those span.
-- A line is cash when its ledger belongs to a money account or is the cash, bank or wallet
-- ledger. Shared by the cash flow statement and its classification check: spliced where they
-- name /*@cash_flow_movements*/.
-- Parameters: ?1 from, ?2 to, ?3 the business currency.
report_roles (id, report_role) AS (
  SELECT id, report_role FROM accounts WHERE parent_account_id IS NULL
  UNION ALL
  SELECT child.id, coalesce(child.report_role, report_roles.report_role)
  FROM accounts AS child JOIN report_roles ON report_roles.id = child.parent_account_id
),
classified_lines AS (
  SELECT line.journal_entry_id, entry.source_kind, entry.source_id,
         substr(trim(entry.effective_at), 1, 10) AS posted_on,
         CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                             ELSE -line.base_amount_minor END AS base,
         CASE
           WHEN account.money_account_id IS NOT NULL
             OR account.posting_role IN ('cash_on_hand', 'bank_account', 'wallet_account')
             THEN 'cash'
           WHEN entry.source_kind = 'currency_conversion'
             AND account.posting_role IN ('realized_fx_gain', 'realized_fx_loss') THEN 'exchange'
           WHEN account.category = 'equity' OR roles.report_role = 'non_current_liabilities'
             OR account.template_node_key = 'short_term_borrowings' THEN 'financing'
           WHEN account.category = 'asset' AND roles.report_role = 'non_current_assets'
             THEN 'investing'
           ELSE 'operating'
         END AS kind
  FROM journal_lines AS line
  JOIN journal_entries AS entry ON entry.id = line.journal_entry_id
  JOIN accounts AS account ON account.id = line.account_id
  JOIN report_roles AS roles ON roles.id = account.id
  WHERE line.base_currency = ?3
),
grouped AS (
  SELECT journal_entry_id, source_kind, source_id, posted_on,
         sum(CASE WHEN kind = 'cash' THEN base ELSE 0 END) AS cash,
         -sum(CASE WHEN kind = 'exchange' THEN base ELSE 0 END) AS fx,
         count(DISTINCT CASE WHEN kind NOT IN ('cash', 'exchange') THEN kind END) AS sections,
         CASE WHEN source_kind = 'accountant_journal' THEN
           (SELECT cash_flow_section FROM accountant_journals WHERE id = source_id) END
           AS recorded_section,
         max(CASE WHEN kind NOT IN ('cash', 'exchange') THEN kind END) AS line_section,
         max(kind = 'cash') AS touches_cash
  FROM classified_lines
  GROUP BY journal_entry_id
),
-- An accountant journal's recorded section stands; other entries take their lines' section.
movements AS (
  SELECT grouped.*, coalesce(recorded_section, line_section) AS section FROM grouped
)
