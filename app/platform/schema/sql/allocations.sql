-- Allocation actions (the shared history of applying payments and notes to documents), their
-- members and dependencies, allocation history baselines and contexts, staged older-format
-- allocations, and idempotent payment creation.

CREATE TABLE IF NOT EXISTS payment_allocation_actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  party_id INTEGER REFERENCES parties(id),
  direction TEXT NOT NULL CHECK (direction IN ('inflow', 'outflow')),
  effective_date TEXT NOT NULL,
  -- An action travels as one envelope of at most 1 MiB.
  payload_json TEXT NOT NULL
    CHECK (json_valid(payload_json) AND length(CAST(payload_json AS BLOB)) <= 1048576),
  server_seq INTEGER UNIQUE CHECK (server_seq IS NULL OR server_seq > 0),
  status TEXT NOT NULL DEFAULT 'local'
    CHECK (status IN ('local', 'pending', 'admitted', 'conflict', 'waiting')),
  conflict_reason TEXT,
  -- Set when the action was captured into an allocation history baseline.
  baseline_sync_id TEXT,
  baseline_order INTEGER,
  baseline_status TEXT CHECK (baseline_status IS NULL OR baseline_status IN ('admitted', 'conflict')),
  origin_server_seq INTEGER,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_payment_allocation_actions_party
  ON payment_allocation_actions (party_id, effective_date, id);
CREATE INDEX IF NOT EXISTS idx_payment_allocation_actions_status
  ON payment_allocation_actions (status, id);
CREATE INDEX IF NOT EXISTS idx_payment_allocation_actions_baseline
  ON payment_allocation_actions (baseline_sync_id, baseline_order)
  WHERE baseline_sync_id IS NOT NULL;

-- What an action did is a fact; only its sharing status moves.
CREATE TRIGGER IF NOT EXISTS payment_allocation_actions_immutable
BEFORE UPDATE OF sync_id, party_id, direction, effective_date, payload_json
  ON payment_allocation_actions
BEGIN
  SELECT RAISE(ABORT, 'Allocation actions are immutable');
END;

CREATE TABLE IF NOT EXISTS payment_allocation_action_members (
  action_id INTEGER NOT NULL REFERENCES payment_allocation_actions(id) ON DELETE CASCADE,
  member_kind TEXT NOT NULL CHECK (member_kind IN ('payment', 'document', 'credit_note', 'debit_note')),
  member_sync_id TEXT NOT NULL,
  PRIMARY KEY (action_id, member_kind, member_sync_id)
);
CREATE INDEX IF NOT EXISTS idx_payment_allocation_action_members_member
  ON payment_allocation_action_members (member_sync_id, member_kind);

CREATE TABLE IF NOT EXISTS payment_allocation_action_dependencies (
  action_id INTEGER NOT NULL REFERENCES payment_allocation_actions(id) ON DELETE CASCADE,
  dependency_sync_id TEXT NOT NULL,
  PRIMARY KEY (action_id, dependency_sync_id)
);
CREATE INDEX IF NOT EXISTS idx_payment_allocation_action_dependencies_dependency
  ON payment_allocation_action_dependencies (dependency_sync_id);

-- The business whose allocation history this database has adopted (one row).
CREATE TABLE IF NOT EXISTS payment_allocation_adoption_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  business_id INTEGER,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS payment_allocation_baselines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  target_business_id INTEGER NOT NULL,
  context_json TEXT NOT NULL CHECK (json_valid(context_json)),
  payload_json TEXT NOT NULL CHECK (json_valid(payload_json)),
  server_seq INTEGER CHECK (server_seq IS NULL OR server_seq > 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_payment_allocation_baselines_business
  ON payment_allocation_baselines (target_business_id);

CREATE TABLE IF NOT EXISTS payment_allocation_contexts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  context_sync_id TEXT NOT NULL,
  chunk_index INTEGER NOT NULL CHECK (chunk_index >= 0),
  payload_json TEXT NOT NULL CHECK (json_valid(payload_json)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (context_sync_id, chunk_index)
);

-- History baselines and contexts are facts handed between businesses.
CREATE TRIGGER IF NOT EXISTS payment_allocation_baselines_immutable
BEFORE UPDATE OF sync_id, target_business_id, context_json, payload_json
  ON payment_allocation_baselines
BEGIN
  SELECT RAISE(ABORT, 'Allocation history baselines are immutable');
END;
CREATE TRIGGER IF NOT EXISTS payment_allocation_contexts_immutable
BEFORE UPDATE ON payment_allocation_contexts
BEGIN
  SELECT RAISE(ABORT, 'Allocation history contexts are immutable');
END;

-- An older-format allocation parked until its payment's announced basis is applied.
CREATE TABLE IF NOT EXISTS payment_allocation_staged_facts (
  sync_id TEXT PRIMARY KEY,
  payment_id INTEGER NOT NULL REFERENCES payments(id),
  payload_json TEXT NOT NULL CHECK (json_valid(payload_json)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_payment_allocation_staged_facts_payment
  ON payment_allocation_staged_facts (payment_id);

CREATE TABLE IF NOT EXISTS payment_creation_actions (
  operation_key TEXT PRIMARY KEY,
  intent_json TEXT NOT NULL,
  result_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
