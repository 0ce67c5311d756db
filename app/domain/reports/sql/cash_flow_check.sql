-- The first cash movement from ?1 to ?2 that the cash flow statement cannot classify: an
-- operating kind of source whose other lines span more than one section, or that moves cash
-- with no other classified line; or a source of a kind that is neither an operating nor an
-- opening kind. No row when every movement is classified.
-- Parameters: ?1 from, ?2 to, ?3 the business currency.
WITH RECURSIVE
/*@cash_flow_movements*/
SELECT journal_entry_id FROM movements
WHERE touches_cash AND posted_on BETWEEN ?1 AND ?2 AND cash != 0
  AND (source_kind NOT IN ('accountant_journal', 'pos_exchange', 'invoice', 'bill', 'credit_note',
                           'debit_note', 'payment', 'currency_conversion', 'party_opening_balance',
                           'money_account_opening_balance', 'opening_balance_document')
       OR (source_kind NOT IN ('party_opening_balance', 'money_account_opening_balance',
                               'opening_balance_document')
           AND ((sections > 1 AND recorded_section IS NULL) OR section IS NULL)))
LIMIT 1
