-- Money: the storage-format marker and exchange rates.
-- The money_safe_<table>_insert/_update guards are generated from the money column table
-- (money_columns.cpp) once every table exists, so that the list of money columns lives in one place.

-- Exactly one row, (1, 1, 4): money is stored as integers of 1/10,000 of a unit.
CREATE TABLE IF NOT EXISTS __money_format (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  format_version INTEGER NOT NULL,
  storage_decimals INTEGER NOT NULL
);

-- How many rows of the currency columns carry each code, kept by triggers generated from the
-- column list (currency_uses.cpp) once every table exists; readers skip counts of zero.
CREATE TABLE IF NOT EXISTS currency_uses (
  code TEXT PRIMARY KEY NOT NULL,
  uses INTEGER NOT NULL
) WITHOUT ROWID;

-- No uniqueness on (date, pair): rates of one day may arrive from several devices and every
-- lookup picks the newest row.
CREATE TABLE IF NOT EXISTS exchange_rates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  rate_date TEXT NOT NULL,
  from_currency TEXT NOT NULL,
  to_currency TEXT NOT NULL,
  rate REAL NOT NULL CHECK (rate > 0),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_exchange_rates_lookup
  ON exchange_rates (rate_date, from_currency, to_currency, archived_at);
