-- Commercial documents (invoices, bills, credit and debit notes, delivery notes) and their lines.
-- The five document tables share one shape; the party column is customer_id or vendor_id and the
-- display number (not unique: users may overwrite it) has the table's own name.

CREATE TABLE IF NOT EXISTS invoices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  invoice_number TEXT NOT NULL,
  document_number TEXT,
  customer_id INTEGER REFERENCES parties(id),
  destination_id INTEGER REFERENCES destinations(id),
  location_id INTEGER REFERENCES locations(id),
  currency TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  exchange_rate REAL NOT NULL DEFAULT 1 CHECK (exchange_rate > 0),
  payment_type TEXT NOT NULL DEFAULT 'credit' CHECK (payment_type IN ('cash', 'credit')),
  subtotal_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_minor INTEGER NOT NULL DEFAULT 0,
  subtotal_base_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  issued_at TEXT NOT NULL,
  -- A real calendar day, and only on credit documents.
  due_date TEXT CHECK (due_date IS NULL
                       OR (payment_type = 'credit' AND date(due_date, '+0 days') IS due_date)),
  notes TEXT,
  -- 0 draft, 1 submitted, 2 terminal (never posted, never changes again).
  docstatus INTEGER NOT NULL DEFAULT 1 CHECK (docstatus IN (0, 1, 2)),
  draft_input_json TEXT,
  -- 2 = classified document accounting.
  accounting_basis INTEGER CHECK (accounting_basis IS NULL OR accounting_basis = 2),
  tax_treatment TEXT CHECK (tax_treatment IS NULL
    OR tax_treatment IN ('authority_collected', 'recoverable', 'nonrecoverable')),
  amended_from_id INTEGER REFERENCES invoices(id),
  cancelled_at TEXT,
  posting_reversal_on TEXT,
  archived_at TEXT,
  -- The delivery note whose goods this invoice bills (earned-but-unbilled cut-off).
  earned_delivery_id INTEGER REFERENCES delivery_notes(id),
  -- Submitted although stock was short.
  allow_sale_shortage INTEGER NOT NULL DEFAULT 0 CHECK (allow_sale_shortage IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- Only a cash document goes without a party (a draft may not have chosen one yet).
  CHECK (customer_id IS NOT NULL OR payment_type = 'cash' OR docstatus = 0)
);
CREATE INDEX IF NOT EXISTS idx_invoices_number ON invoices (invoice_number);
CREATE INDEX IF NOT EXISTS idx_invoices_party ON invoices (customer_id, issued_at);
CREATE INDEX IF NOT EXISTS idx_invoices_issued_at
  ON invoices (issued_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_invoices_created_at
  ON invoices (created_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_invoices_amended_from
  ON invoices (amended_from_id) WHERE amended_from_id IS NOT NULL;

-- Dashboards group by month.
CREATE INDEX IF NOT EXISTS idx_invoices_month
  ON invoices (substr(issued_at, 1, 7), currency) WHERE archived_at IS NULL;

CREATE INDEX IF NOT EXISTS idx_invoices_earned_delivery
  ON invoices (earned_delivery_id) WHERE earned_delivery_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS invoice_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  -- NULL for a free-text line.
  product_id INTEGER REFERENCES products(id),
  product_name_snapshot TEXT NOT NULL DEFAULT '',
  -- The product's trimmed SKU when the line was saved.
  product_code_snapshot TEXT,
  selling_unit_id INTEGER REFERENCES units(id),
  selling_unit_name_snapshot TEXT,
  quantity REAL NOT NULL,
  unit_price_minor INTEGER NOT NULL DEFAULT 0,
  line_total_minor INTEGER NOT NULL DEFAULT 0,
  -- 1 when the user typed the line total rather than the unit price.
  total_entered INTEGER NOT NULL DEFAULT 0 CHECK (total_entered IN (0, 1)),
  economic_purpose TEXT CHECK (economic_purpose IS NULL OR economic_purpose IN
    ('merchandise', 'service', 'inward_freight', 'price_allowance')),
  accounting_net_minor INTEGER CHECK (accounting_net_minor IS NULL OR accounting_net_minor >= 0),
  accounting_net_base_minor INTEGER
    CHECK (accounting_net_base_minor IS NULL OR accounting_net_base_minor >= 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_invoice_items_document ON invoice_items (invoice_id, id);
CREATE INDEX IF NOT EXISTS idx_invoice_items_product ON invoice_items (product_id);

CREATE TABLE IF NOT EXISTS bills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  bill_number TEXT NOT NULL,
  document_number TEXT,
  vendor_id INTEGER REFERENCES parties(id),
  destination_id INTEGER REFERENCES destinations(id),
  location_id INTEGER REFERENCES locations(id),
  currency TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  exchange_rate REAL NOT NULL DEFAULT 1 CHECK (exchange_rate > 0),
  payment_type TEXT NOT NULL DEFAULT 'credit' CHECK (payment_type IN ('cash', 'credit')),
  subtotal_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_minor INTEGER NOT NULL DEFAULT 0,
  subtotal_base_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  issued_at TEXT NOT NULL,
  -- A real calendar day, and only on credit documents.
  due_date TEXT CHECK (due_date IS NULL
                       OR (payment_type = 'credit' AND date(due_date, '+0 days') IS due_date)),
  notes TEXT,
  -- 0 draft, 1 submitted, 2 terminal (never posted, never changes again).
  docstatus INTEGER NOT NULL DEFAULT 1 CHECK (docstatus IN (0, 1, 2)),
  draft_input_json TEXT,
  -- 2 = classified document accounting.
  accounting_basis INTEGER CHECK (accounting_basis IS NULL OR accounting_basis = 2),
  tax_treatment TEXT CHECK (tax_treatment IS NULL
    OR tax_treatment IN ('authority_collected', 'recoverable', 'nonrecoverable')),
  amended_from_id INTEGER REFERENCES bills(id),
  cancelled_at TEXT,
  posting_reversal_on TEXT,
  archived_at TEXT,
  -- The purchase receipt this bill invoices (one bill per receipt).
  purchase_receipt_id INTEGER REFERENCES purchase_receipts(id),
  -- Orders the bill's receipt among the same day's stock facts; NULL when not received today.
  stock_order_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- Only a cash document goes without a party (a draft may not have chosen one yet).
  CHECK (vendor_id IS NOT NULL OR payment_type = 'cash' OR docstatus = 0)
);
CREATE INDEX IF NOT EXISTS idx_bills_number ON bills (bill_number);
CREATE INDEX IF NOT EXISTS idx_bills_party ON bills (vendor_id, issued_at);
CREATE INDEX IF NOT EXISTS idx_bills_issued_at
  ON bills (issued_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_bills_created_at
  ON bills (created_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_bills_amended_from
  ON bills (amended_from_id) WHERE amended_from_id IS NOT NULL;

-- Dashboards group by month.
CREATE INDEX IF NOT EXISTS idx_bills_month
  ON bills (substr(issued_at, 1, 7), currency) WHERE archived_at IS NULL;

CREATE UNIQUE INDEX IF NOT EXISTS idx_bills_purchase_receipt
  ON bills (purchase_receipt_id) WHERE purchase_receipt_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS bill_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  bill_id INTEGER NOT NULL REFERENCES bills(id) ON DELETE CASCADE,
  -- NULL for a free-text line.
  product_id INTEGER REFERENCES products(id),
  product_name_snapshot TEXT NOT NULL DEFAULT '',
  -- The product's trimmed SKU when the line was saved.
  product_code_snapshot TEXT,
  selling_unit_id INTEGER REFERENCES units(id),
  selling_unit_name_snapshot TEXT,
  quantity REAL NOT NULL,
  unit_price_minor INTEGER NOT NULL DEFAULT 0,
  line_total_minor INTEGER NOT NULL DEFAULT 0,
  -- 1 when the user typed the line total rather than the unit price.
  total_entered INTEGER NOT NULL DEFAULT 0 CHECK (total_entered IN (0, 1)),
  economic_purpose TEXT CHECK (economic_purpose IS NULL OR economic_purpose IN
    ('merchandise', 'service', 'inward_freight', 'price_allowance')),
  accounting_net_minor INTEGER CHECK (accounting_net_minor IS NULL OR accounting_net_minor >= 0),
  accounting_net_base_minor INTEGER
    CHECK (accounting_net_base_minor IS NULL OR accounting_net_base_minor >= 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_bill_items_document ON bill_items (bill_id, id);
CREATE INDEX IF NOT EXISTS idx_bill_items_product ON bill_items (product_id);

CREATE TABLE IF NOT EXISTS credit_notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  credit_note_number TEXT NOT NULL,
  document_number TEXT,
  customer_id INTEGER REFERENCES parties(id),
  destination_id INTEGER REFERENCES destinations(id),
  location_id INTEGER REFERENCES locations(id),
  currency TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  exchange_rate REAL NOT NULL DEFAULT 1 CHECK (exchange_rate > 0),
  payment_type TEXT NOT NULL DEFAULT 'credit' CHECK (payment_type IN ('cash', 'credit')),
  subtotal_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_minor INTEGER NOT NULL DEFAULT 0,
  subtotal_base_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  issued_at TEXT NOT NULL,
  -- A real calendar day, and only on credit documents.
  due_date TEXT CHECK (due_date IS NULL
                       OR (payment_type = 'credit' AND date(due_date, '+0 days') IS due_date)),
  notes TEXT,
  -- 0 draft, 1 submitted, 2 terminal (never posted, never changes again).
  docstatus INTEGER NOT NULL DEFAULT 1 CHECK (docstatus IN (0, 1, 2)),
  draft_input_json TEXT,
  -- 2 = classified document accounting.
  accounting_basis INTEGER CHECK (accounting_basis IS NULL OR accounting_basis = 2),
  tax_treatment TEXT CHECK (tax_treatment IS NULL
    OR tax_treatment IN ('authority_collected', 'recoverable', 'nonrecoverable')),
  amended_from_id INTEGER REFERENCES credit_notes(id),
  cancelled_at TEXT,
  posting_reversal_on TEXT,
  archived_at TEXT,
  credit_note_purpose TEXT CHECK (credit_note_purpose IS NULL OR credit_note_purpose = 'price_allowance'),
  source_invoice_id INTEGER REFERENCES invoices(id),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- Only a cash document goes without a party (a draft may not have chosen one yet).
  CHECK (customer_id IS NOT NULL OR payment_type = 'cash' OR docstatus = 0)
);
CREATE INDEX IF NOT EXISTS idx_credit_notes_number ON credit_notes (credit_note_number);
CREATE INDEX IF NOT EXISTS idx_credit_notes_party ON credit_notes (customer_id, issued_at);
CREATE INDEX IF NOT EXISTS idx_credit_notes_issued_at
  ON credit_notes (issued_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_credit_notes_created_at
  ON credit_notes (created_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_credit_notes_amended_from
  ON credit_notes (amended_from_id) WHERE amended_from_id IS NOT NULL;

CREATE INDEX IF NOT EXISTS idx_credit_notes_source_invoice
  ON credit_notes (source_invoice_id) WHERE source_invoice_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS credit_note_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  credit_note_id INTEGER NOT NULL REFERENCES credit_notes(id) ON DELETE CASCADE,
  -- NULL for a free-text line.
  product_id INTEGER REFERENCES products(id),
  product_name_snapshot TEXT NOT NULL DEFAULT '',
  -- The product's trimmed SKU when the line was saved.
  product_code_snapshot TEXT,
  selling_unit_id INTEGER REFERENCES units(id),
  selling_unit_name_snapshot TEXT,
  quantity REAL NOT NULL,
  unit_price_minor INTEGER NOT NULL DEFAULT 0,
  line_total_minor INTEGER NOT NULL DEFAULT 0,
  -- 1 when the user typed the line total rather than the unit price.
  total_entered INTEGER NOT NULL DEFAULT 0 CHECK (total_entered IN (0, 1)),
  economic_purpose TEXT CHECK (economic_purpose IS NULL OR economic_purpose IN
    ('merchandise', 'service', 'inward_freight', 'price_allowance')),
  accounting_net_minor INTEGER CHECK (accounting_net_minor IS NULL OR accounting_net_minor >= 0),
  accounting_net_base_minor INTEGER
    CHECK (accounting_net_base_minor IS NULL OR accounting_net_base_minor >= 0),
  source_invoice_item_id INTEGER REFERENCES invoice_items(id),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_credit_note_items_document ON credit_note_items (credit_note_id, id);
CREATE INDEX IF NOT EXISTS idx_credit_note_items_product ON credit_note_items (product_id);

CREATE TABLE IF NOT EXISTS debit_notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  debit_note_number TEXT NOT NULL,
  document_number TEXT,
  vendor_id INTEGER REFERENCES parties(id),
  destination_id INTEGER REFERENCES destinations(id),
  location_id INTEGER REFERENCES locations(id),
  currency TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  exchange_rate REAL NOT NULL DEFAULT 1 CHECK (exchange_rate > 0),
  payment_type TEXT NOT NULL DEFAULT 'credit' CHECK (payment_type IN ('cash', 'credit')),
  subtotal_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_minor INTEGER NOT NULL DEFAULT 0,
  subtotal_base_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  issued_at TEXT NOT NULL,
  -- A real calendar day, and only on credit documents.
  due_date TEXT CHECK (due_date IS NULL
                       OR (payment_type = 'credit' AND date(due_date, '+0 days') IS due_date)),
  notes TEXT,
  -- 0 draft, 1 submitted, 2 terminal (never posted, never changes again).
  docstatus INTEGER NOT NULL DEFAULT 1 CHECK (docstatus IN (0, 1, 2)),
  draft_input_json TEXT,
  -- 2 = classified document accounting.
  accounting_basis INTEGER CHECK (accounting_basis IS NULL OR accounting_basis = 2),
  tax_treatment TEXT CHECK (tax_treatment IS NULL
    OR tax_treatment IN ('authority_collected', 'recoverable', 'nonrecoverable')),
  amended_from_id INTEGER REFERENCES debit_notes(id),
  cancelled_at TEXT,
  posting_reversal_on TEXT,
  archived_at TEXT,
  source_bill_id INTEGER REFERENCES bills(id),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- Only a cash document goes without a party (a draft may not have chosen one yet).
  CHECK (vendor_id IS NOT NULL OR payment_type = 'cash' OR docstatus = 0)
);
CREATE INDEX IF NOT EXISTS idx_debit_notes_number ON debit_notes (debit_note_number);
CREATE INDEX IF NOT EXISTS idx_debit_notes_party ON debit_notes (vendor_id, issued_at);
CREATE INDEX IF NOT EXISTS idx_debit_notes_issued_at
  ON debit_notes (issued_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_debit_notes_created_at
  ON debit_notes (created_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_debit_notes_amended_from
  ON debit_notes (amended_from_id) WHERE amended_from_id IS NOT NULL;

CREATE INDEX IF NOT EXISTS idx_debit_notes_source_bill
  ON debit_notes (source_bill_id) WHERE source_bill_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS debit_note_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  debit_note_id INTEGER NOT NULL REFERENCES debit_notes(id) ON DELETE CASCADE,
  -- NULL for a free-text line.
  product_id INTEGER REFERENCES products(id),
  product_name_snapshot TEXT NOT NULL DEFAULT '',
  -- The product's trimmed SKU when the line was saved.
  product_code_snapshot TEXT,
  selling_unit_id INTEGER REFERENCES units(id),
  selling_unit_name_snapshot TEXT,
  quantity REAL NOT NULL,
  unit_price_minor INTEGER NOT NULL DEFAULT 0,
  line_total_minor INTEGER NOT NULL DEFAULT 0,
  -- 1 when the user typed the line total rather than the unit price.
  total_entered INTEGER NOT NULL DEFAULT 0 CHECK (total_entered IN (0, 1)),
  accounting_net_minor INTEGER CHECK (accounting_net_minor IS NULL OR accounting_net_minor >= 0),
  accounting_net_base_minor INTEGER
    CHECK (accounting_net_base_minor IS NULL OR accounting_net_base_minor >= 0),
  -- Position of the returned line on the source bill.
  source_bill_line_ordinal INTEGER CHECK (source_bill_line_ordinal IS NULL OR source_bill_line_ordinal >= 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_debit_note_items_document ON debit_note_items (debit_note_id, id);
CREATE INDEX IF NOT EXISTS idx_debit_note_items_product ON debit_note_items (product_id);

CREATE TABLE IF NOT EXISTS delivery_notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  delivery_note_number TEXT NOT NULL,
  document_number TEXT,
  customer_id INTEGER REFERENCES parties(id),
  destination_id INTEGER REFERENCES destinations(id),
  location_id INTEGER REFERENCES locations(id),
  currency TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  exchange_rate REAL NOT NULL DEFAULT 1 CHECK (exchange_rate > 0),
  payment_type TEXT NOT NULL DEFAULT 'credit' CHECK (payment_type IN ('cash', 'credit')),
  subtotal_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_minor INTEGER NOT NULL DEFAULT 0,
  subtotal_base_minor INTEGER NOT NULL DEFAULT 0,
  discount_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  tax_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  total_amount_base_minor INTEGER NOT NULL DEFAULT 0,
  issued_at TEXT NOT NULL,
  -- A real calendar day, and only on credit documents.
  due_date TEXT CHECK (due_date IS NULL
                       OR (payment_type = 'credit' AND date(due_date, '+0 days') IS due_date)),
  notes TEXT,
  -- 0 draft, 1 submitted, 2 terminal (never posted, never changes again).
  docstatus INTEGER NOT NULL DEFAULT 1 CHECK (docstatus IN (0, 1, 2)),
  draft_input_json TEXT,
  -- 2 = classified document accounting.
  accounting_basis INTEGER CHECK (accounting_basis IS NULL OR accounting_basis = 2),
  tax_treatment TEXT CHECK (tax_treatment IS NULL
    OR tax_treatment IN ('authority_collected', 'recoverable', 'nonrecoverable')),
  amended_from_id INTEGER REFERENCES delivery_notes(id),
  cancelled_at TEXT,
  posting_reversal_on TEXT,
  archived_at TEXT,
  converted_invoice_id INTEGER REFERENCES invoices(id),
  converted_at TEXT,
  earned_unbilled INTEGER NOT NULL DEFAULT 0 CHECK (earned_unbilled IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  -- Only a cash document goes without a party (a draft may not have chosen one yet).
  CHECK (customer_id IS NOT NULL OR payment_type = 'cash' OR docstatus = 0)
);
CREATE INDEX IF NOT EXISTS idx_delivery_notes_number ON delivery_notes (delivery_note_number);
CREATE INDEX IF NOT EXISTS idx_delivery_notes_party ON delivery_notes (customer_id, issued_at);
CREATE INDEX IF NOT EXISTS idx_delivery_notes_issued_at
  ON delivery_notes (issued_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_delivery_notes_created_at
  ON delivery_notes (created_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_delivery_notes_amended_from
  ON delivery_notes (amended_from_id) WHERE amended_from_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS delivery_note_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  delivery_note_id INTEGER NOT NULL REFERENCES delivery_notes(id) ON DELETE CASCADE,
  -- NULL for a free-text line.
  product_id INTEGER REFERENCES products(id),
  product_name_snapshot TEXT NOT NULL DEFAULT '',
  selling_unit_id INTEGER REFERENCES units(id),
  selling_unit_name_snapshot TEXT,
  quantity REAL NOT NULL,
  unit_price_minor INTEGER NOT NULL DEFAULT 0,
  line_total_minor INTEGER NOT NULL DEFAULT 0,
  -- 1 when the user typed the line total rather than the unit price.
  total_entered INTEGER NOT NULL DEFAULT 0 CHECK (total_entered IN (0, 1)),
  accounting_net_minor INTEGER CHECK (accounting_net_minor IS NULL OR accounting_net_minor >= 0),
  accounting_net_base_minor INTEGER
    CHECK (accounting_net_base_minor IS NULL OR accounting_net_base_minor >= 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_delivery_note_items_document ON delivery_note_items (delivery_note_id, id);
CREATE INDEX IF NOT EXISTS idx_delivery_note_items_product ON delivery_note_items (product_id);
