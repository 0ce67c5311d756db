-- Synchronisation: the workspace's sync settings and status, the outbox suppression switch, the
-- retained tables of the earlier operation-log synchronisation, and the storage of the resource
-- synchronisation engine.

CREATE TABLE IF NOT EXISTS sync_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1)),
  business_id INTEGER,
  role TEXT CHECK (role IN ('owner', 'staff')),
  membership_status TEXT,
  can_push INTEGER NOT NULL DEFAULT 1 CHECK (can_push IN (0, 1)),
  can_pull INTEGER NOT NULL DEFAULT 0 CHECK (can_pull IN (0, 1)),
  latest_server_seq INTEGER NOT NULL DEFAULT 0,
  last_pulled_server_seq INTEGER NOT NULL DEFAULT 0,
  last_handshake_at TEXT,
  bootstrap_enqueued_at TEXT,
  initialization_mode TEXT NOT NULL DEFAULT 'normal'
    CHECK (initialization_mode IN ('normal', 'download_first')),
  automatic_sync_override INTEGER CHECK (automatic_sync_override IN (0, 1)),
  status TEXT NOT NULL DEFAULT 'disabled' CHECK (status IN (
    'disabled', 'pending', 'initializing', 'active', 'paused_insufficient_balance', 'revoked',
    'error')),
  last_error TEXT,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS sync_runtime (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  suppress_outbox INTEGER NOT NULL DEFAULT 0 CHECK (suppress_outbox IN (0, 1)),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS sync_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  op_id TEXT NOT NULL UNIQUE,
  entity_type TEXT NOT NULL,
  entity_sync_id TEXT NOT NULL,
  op_type TEXT NOT NULL CHECK (op_type IN ('upsert', 'delete')),
  payload TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_sync_outbox_created_at ON sync_outbox (created_at, id);
CREATE INDEX IF NOT EXISTS idx_sync_outbox_entity ON sync_outbox (entity_type, entity_sync_id);
-- Queued releases of a register binding, found by the binding they release.
CREATE INDEX IF NOT EXISTS idx_sync_outbox_released_binding
  ON sync_outbox (json_extract(payload, '$.binding_sync_id'))
  WHERE entity_type = 'pos_register_binding_releases';

CREATE TABLE IF NOT EXISTS sync_applied_operations (
  op_id TEXT PRIMARY KEY,
  server_seq INTEGER NOT NULL DEFAULT 0,
  applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS sync_inbox_state (
  business_id INTEGER PRIMARY KEY,
  received_server_seq INTEGER NOT NULL DEFAULT 0,
  applied_server_seq INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS sync_inbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  business_id INTEGER NOT NULL,
  op_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_sync_id TEXT NOT NULL,
  server_seq INTEGER,
  schema_version INTEGER NOT NULL DEFAULT 1,
  envelope TEXT NOT NULL,
  conflicting_envelopes TEXT,
  status TEXT NOT NULL CHECK (status IN (
    'received', 'waiting-dependency', 'applied', 'unsupported-version', 'failed-review')),
  intake_start_cursor INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  dependency_entity_type TEXT,
  dependency_sync_id TEXT,
  applied_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (business_id, op_id)
);
CREATE INDEX IF NOT EXISTS idx_sync_inbox_pending
  ON sync_inbox (business_id, server_seq, id) WHERE status != 'applied';
CREATE INDEX IF NOT EXISTS idx_sync_inbox_entity_pending
  ON sync_inbox (entity_type, entity_sync_id) WHERE status != 'applied';
CREATE INDEX IF NOT EXISTS idx_sync_inbox_dependency
  ON sync_inbox (dependency_entity_type, dependency_sync_id) WHERE status != 'applied';

CREATE TABLE IF NOT EXISTS framework_sync_state (
  scope TEXT PRIMARY KEY,
  received INTEGER NOT NULL DEFAULT 0,
  applied INTEGER NOT NULL DEFAULT 0,
  CHECK (applied >= 0 AND received >= applied)
);

CREATE TABLE IF NOT EXISTS framework_sync_records (
  scope TEXT NOT NULL,
  resource TEXT NOT NULL,
  record_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  intent_id TEXT NOT NULL,
  deleted INTEGER NOT NULL CHECK (deleted IN (0, 1)),
  value TEXT NOT NULL,
  PRIMARY KEY (scope, resource, record_id)
);

CREATE TABLE IF NOT EXISTS framework_sync_intents (
  ordinal INTEGER PRIMARY KEY AUTOINCREMENT,
  scope TEXT NOT NULL,
  intent_id TEXT NOT NULL,
  resource TEXT NOT NULL,
  record_id TEXT NOT NULL,
  intent TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('queued', 'sending', 'conflict', 'accepted', 'resolved')),
  attempt TEXT,
  conflict TEXT,
  client_id TEXT,
  UNIQUE (scope, intent_id)
);
CREATE INDEX IF NOT EXISTS framework_sync_pending
  ON framework_sync_intents (scope, status, ordinal);
CREATE INDEX IF NOT EXISTS framework_sync_record_intents
  ON framework_sync_intents (scope, resource, record_id, status, ordinal);
CREATE INDEX IF NOT EXISTS framework_sync_client_pending
  ON framework_sync_intents (scope, client_id, status, ordinal);

CREATE TABLE IF NOT EXISTS framework_sync_receipts (
  scope TEXT NOT NULL,
  revision INTEGER NOT NULL,
  commit_id TEXT NOT NULL,
  receipt TEXT NOT NULL,
  PRIMARY KEY (scope, revision),
  UNIQUE (scope, commit_id)
);

-- Every commit ever prepared; immutable but for its outcome, which is learnt once.
CREATE TABLE IF NOT EXISTS framework_sync_attempts (
  scope TEXT NOT NULL,
  commit_id TEXT NOT NULL,
  envelope TEXT NOT NULL,
  outcome TEXT CHECK (outcome IN ('stale', 'accepted', 'rejected')),
  PRIMARY KEY (scope, commit_id)
);

CREATE TABLE IF NOT EXISTS framework_sync_bootstrap (
  scope TEXT NOT NULL,
  resource TEXT NOT NULL,
  after_id TEXT NOT NULL DEFAULT '',
  complete INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (scope, resource)
);

CREATE TABLE IF NOT EXISTS framework_sync_scans (
  scope TEXT NOT NULL,
  channel TEXT NOT NULL,
  cursor INTEGER NOT NULL DEFAULT 0 CHECK (cursor >= 0),
  PRIMARY KEY (scope, channel)
);
