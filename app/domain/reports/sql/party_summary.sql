-- Receivables or payables as of ?1: the postings on the ledger of posting role ?3 up to the
-- date, per party and currency, in the currency (amount) and in the business currency
-- (baseAmount), multiplied by ?4 (1 for receivables, -1 for payables) so that both read positive;
-- lines without a party are the "Unassigned party". A total row per currency follows its parties.
-- Parameters: ?1 the date, ?2 the business currency, ?3 the posting role, ?4 the sign,
-- ?5 include zero balances (0/1), ?6 the party name search pattern or NULL.
WITH balances AS (
  SELECT line.party_id, line.currency,
         ?4 * sum(CASE line.direction WHEN 'debit' THEN line.amount_minor
                                      ELSE -line.amount_minor END) AS amount,
         ?4 * sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor
                                      ELSE -line.base_amount_minor END) AS base_amount
  FROM journal_lines AS line
  JOIN journal_entries AS entry ON entry.id = line.journal_entry_id
  JOIN accounts AS account ON account.id = line.account_id
  WHERE account.posting_role = ?3 AND line.base_currency = ?2
    AND substr(trim(entry.effective_at), 1, 10) <= ?1
  GROUP BY line.party_id, line.currency
),
shown AS (
  SELECT balances.*, coalesce(party.name, 'Unassigned party') AS label
  FROM balances LEFT JOIN parties AS party ON party.id = balances.party_id
  WHERE (?5 = 1 OR balances.amount != 0 OR balances.base_amount != 0)
    AND (?6 IS NULL OR coalesce(party.name, 'Unassigned party') LIKE ?6 ESCAPE '\')
)
SELECT 'party-' || coalesce(party_id, 'none') || '-' || currency AS id,
       currency || char(1) || '0' || lower(label) || char(1) || printf('%020d', coalesce(party_id, 0))
         AS position,
       json_object('label', label, 'partyId', party_id, 'currency', currency, 'amount', amount,
                   'baseAmount', base_amount) AS data
FROM shown
UNION ALL
SELECT 'total-' || currency, currency || char(1) || '1',
       json_object('label', 'Total', 'currency', currency, 'amount', sum(amount),
                   'baseAmount', sum(base_amount), 'emphasis', 'total')
FROM shown GROUP BY currency
