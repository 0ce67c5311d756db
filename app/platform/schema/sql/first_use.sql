-- Platform tables that their users create on first use (CREATE TABLE IF NOT EXISTS), not the
-- migrations: queued usage activity events, the local diagnostic log and the history of
-- synchronisation runs.

CREATE TABLE IF NOT EXISTS activity_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_id TEXT NOT NULL UNIQUE,
  event_type TEXT NOT NULL,
  account_id TEXT NOT NULL,
  install_id TEXT NOT NULL,
  business_name TEXT,
  payload TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  occurred_at TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_activity_events_created_at ON activity_events (created_at ASC, id ASC);

CREATE TABLE IF NOT EXISTS diagnostic_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL,
  install_id TEXT NOT NULL,
  business_name TEXT,
  level TEXT NOT NULL CHECK (level IN ('info', 'warn', 'error')),
  category TEXT NOT NULL CHECK (category IN ('app', 'auth', 'db', 'support', 'sync')),
  event_type TEXT NOT NULL,
  message TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_diagnostic_events_created_at
  ON diagnostic_events (created_at DESC, id DESC);

CREATE TABLE IF NOT EXISTS sync_runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL,
  install_id TEXT NOT NULL,
  business_name TEXT,
  business_id INTEGER,
  trigger_type TEXT NOT NULL CHECK (trigger_type IN ('automatic', 'manual', 'support')),
  status TEXT NOT NULL CHECK (status IN ('running', 'success', 'failed', 'skipped')),
  started_at TEXT NOT NULL,
  finished_at TEXT,
  outbox_before INTEGER NOT NULL DEFAULT 0,
  outbox_after INTEGER,
  push_operations INTEGER NOT NULL DEFAULT 0,
  pull_operations INTEGER NOT NULL DEFAULT 0,
  latest_server_seq_before INTEGER,
  latest_server_seq_after INTEGER,
  last_pulled_seq_before INTEGER,
  last_pulled_seq_after INTEGER,
  error_message TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_sync_runs_started_at ON sync_runs (started_at DESC, id DESC);
