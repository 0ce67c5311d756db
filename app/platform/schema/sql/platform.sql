-- Platform: settings, business context and set-up, demo data, home shortcuts, the assistant
-- index, custom fields, images, attachments, print requests and the audit trail.

CREATE TABLE IF NOT EXISTS app_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  currency TEXT NOT NULL DEFAULT 'USD',
  business_country TEXT NOT NULL DEFAULT 'SY',
  business_name TEXT NOT NULL DEFAULT '',
  business_address TEXT NOT NULL DEFAULT '',
  business_phone TEXT NOT NULL DEFAULT '',
  -- A newly created database allows sales beyond stock; upgraded ones got 0 with the column.
  allow_sale_shortage INTEGER NOT NULL DEFAULT 1 CHECK (allow_sale_shortage IN (0, 1)),
  show_frequent_actions INTEGER NOT NULL DEFAULT 1 CHECK (show_frequent_actions IN (0, 1)),
  invoice_destination_enabled INTEGER NOT NULL DEFAULT 0
    CHECK (invoice_destination_enabled IN (0, 1)),
  invoice_customer_balance_enabled INTEGER NOT NULL DEFAULT 0
    CHECK (invoice_customer_balance_enabled IN (0, 1)),
  enabled_currencies_json TEXT CHECK (enabled_currencies_json IS NULL
                                      OR json_valid(enabled_currencies_json)),
  pos_card_size TEXT NOT NULL DEFAULT 'medium' CHECK (pos_card_size IN ('small', 'medium', 'large')),
  pos_product_appearance TEXT NOT NULL DEFAULT 'images'
    CHECK (pos_product_appearance IN ('images', 'colors')),
  pos_categories_enabled INTEGER NOT NULL DEFAULT 0 CHECK (pos_categories_enabled IN (0, 1)),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS business_context_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  mode TEXT NOT NULL DEFAULT 'personal' CHECK (mode IN ('personal', 'business')),
  business_id INTEGER,
  business_name TEXT,
  role TEXT CHECK (role IN ('owner', 'staff')),
  role_label TEXT,
  membership_status TEXT,
  policy_version INTEGER,
  permissions_json TEXT,
  remote_settings_json TEXT,
  last_policy_sync_at TEXT,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS business_accounting_setup (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  mode TEXT NOT NULL CHECK (mode IN ('create', 'join')),
  business_id INTEGER CHECK (business_id > 0),
  setup_version INTEGER CHECK (setup_version >= 0),
  country TEXT,
  base_currency TEXT,
  template_key TEXT,
  template_version INTEGER CHECK (template_version > 0),
  CHECK (
    -- pending
    (business_id IS NULL AND setup_version IS NULL AND country IS NULL AND base_currency IS NULL
     AND template_key IS NULL AND template_version IS NULL)
    OR (business_id IS NOT NULL AND setup_version IS NOT NULL AND template_key IS NOT NULL
        AND template_version IS NOT NULL
        AND (
          -- a legacy join
          (setup_version = 0 AND mode = 'join' AND country IS NULL AND base_currency IS NULL)
          OR (setup_version > 0 AND country IS NOT NULL AND base_currency IS NOT NULL))))
);

CREATE TABLE IF NOT EXISTS demo_data_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  has_demo_data INTEGER NOT NULL DEFAULT 0 CHECK (has_demo_data IN (0, 1)),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS home_shortcut_usage (
  action_key TEXT PRIMARY KEY,
  usage_count INTEGER NOT NULL DEFAULT 0,
  last_used_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS ai_knowledge_index_state (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  scope_key TEXT NOT NULL,
  source_namespace TEXT NOT NULL DEFAULT 'mobile-local-v1',
  source_type TEXT NOT NULL,
  external_ref TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  last_indexed_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (scope_key, source_namespace, source_type, external_ref)
);
CREATE INDEX IF NOT EXISTS idx_ai_knowledge_index_state_lookup
  ON ai_knowledge_index_state (scope_key, source_namespace, source_type, external_ref);

CREATE TABLE IF NOT EXISTS custom_field_definitions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  entity_type TEXT NOT NULL CHECK (entity_type IN ('products')),
  key TEXT NOT NULL,
  labels_json TEXT NOT NULL DEFAULT '{}',
  field_type TEXT NOT NULL
    CHECK (field_type IN ('text', 'number', 'boolean', 'date', 'single_select')),
  unit_id INTEGER REFERENCES units(id),
  unit_labels_json TEXT,
  options_json TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_custom_field_definitions_list
  ON custom_field_definitions (entity_type, sort_order, id) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS custom_field_values (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  definition_id INTEGER NOT NULL REFERENCES custom_field_definitions(id),
  entity_type TEXT NOT NULL CHECK (entity_type IN ('products')),
  entity_id INTEGER NOT NULL,
  text_value TEXT,
  number_value REAL,
  boolean_value INTEGER CHECK (boolean_value IN (0, 1)),
  date_value TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_custom_field_values_entity
  ON custom_field_values (entity_type, entity_id, definition_id);

CREATE TABLE IF NOT EXISTS local_image_assets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  owner_type TEXT NOT NULL CHECK (owner_type IN ('business', 'product', 'product_template')),
  owner_sync_id TEXT NOT NULL,
  purpose TEXT NOT NULL CHECK (purpose IN ('logo', 'primary')),
  local_uri TEXT,
  mime_type TEXT NOT NULL DEFAULT 'image/jpeg',
  byte_size INTEGER NOT NULL DEFAULT 0,
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  source_content_sha256 TEXT,
  canonical_content_sha256 TEXT,
  remote_updated_at TEXT,
  upload_status TEXT NOT NULL DEFAULT 'pending'
    CHECK (upload_status IN ('pending', 'synced', 'delete_pending', 'failed')),
  last_error TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_local_image_assets_owner
  ON local_image_assets (owner_type, owner_sync_id, purpose) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_local_image_assets_upload
  ON local_image_assets (upload_status, updated_at);

CREATE TABLE IF NOT EXISTS record_attachments (
  id TEXT PRIMARY KEY NOT NULL,
  resource TEXT NOT NULL,
  record_sync_id TEXT NOT NULL,
  purpose TEXT NOT NULL DEFAULT 'attachment' CHECK (purpose IN ('attachment', 'image')),
  name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  byte_size INTEGER NOT NULL CHECK (byte_size > 0 AND byte_size <= 10485760),
  sha256 TEXT NOT NULL,
  archived_at TEXT,
  pending INTEGER NOT NULL DEFAULT 1 CHECK (pending IN (0, 1)),
  uploaded INTEGER NOT NULL DEFAULT 0 CHECK (uploaded IN (0, 1)),
  attempted_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_record_attachments_record
  ON record_attachments (resource, record_sync_id, purpose, created_at DESC, id DESC)
  WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_record_attachments_pending
  ON record_attachments (pending, attempted_at, created_at, id);

CREATE TABLE IF NOT EXISTS record_attachment_content (
  attachment_id TEXT PRIMARY KEY NOT NULL REFERENCES record_attachments(id) ON DELETE CASCADE,
  base64 TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS print_requests (
  id TEXT PRIMARY KEY,
  scope TEXT NOT NULL,
  revision TEXT NOT NULL,
  purpose TEXT NOT NULL CHECK (purpose IN ('receipt', 'invoice', 'product-labels')),
  status TEXT NOT NULL CHECK (status IN ('ready', 'submitting', 'printed', 'unknown')),
  created_at TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  values_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_print_requests_scope
  ON print_requests (scope, created_at DESC, id DESC);

CREATE TABLE IF NOT EXISTS audit_events (
  event_id TEXT PRIMARY KEY NOT NULL,
  resource_type TEXT NOT NULL,
  resource_sync_id TEXT,
  action TEXT NOT NULL,
  actor_name TEXT,
  device_id TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  sync_client_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_audit_events_resource
  ON audit_events (resource_type, resource_sync_id);
CREATE INDEX IF NOT EXISTS idx_audit_events_occurred_at ON audit_events (occurred_at DESC);
CREATE INDEX IF NOT EXISTS idx_audit_events_device_client
  ON audit_events (device_id, sync_client_id);

CREATE TABLE IF NOT EXISTS audit_event_receipts (
  event_id TEXT NOT NULL REFERENCES audit_events(event_id),
  business_id INTEGER NOT NULL,
  server_seq INTEGER,
  actor_user_id INTEGER,
  received_at TEXT,
  PRIMARY KEY (event_id, business_id)
);

CREATE TABLE IF NOT EXISTS audit_event_delivery_attempts (
  event_id TEXT NOT NULL REFERENCES audit_events(event_id),
  business_id INTEGER NOT NULL,
  permission_scope TEXT NOT NULL,
  reason TEXT NOT NULL,
  attempted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (event_id, business_id)
);

CREATE TABLE IF NOT EXISTS audit_sync_state (
  business_id INTEGER PRIMARY KEY,
  cursor INTEGER NOT NULL DEFAULT 0,
  permission_scope TEXT
);
