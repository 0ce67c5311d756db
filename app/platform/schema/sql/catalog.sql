-- Catalogue: parties, invoice destinations, categories, units, stock locations, price lists,
-- products, product templates and variants, and prices. Records are archived, never deleted by
-- the user.

CREATE TABLE IF NOT EXISTS parties (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  is_customer INTEGER NOT NULL DEFAULT 0 CHECK (is_customer IN (0, 1)),
  is_vendor INTEGER NOT NULL DEFAULT 0 CHECK (is_vendor IN (0, 1)),
  phone TEXT,
  default_price_list_id INTEGER REFERENCES price_lists(id),
  default_currency TEXT,
  -- The folded name and phone that search matches (see the catalogue's search folding).
  search_text TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_parties_customers_name
  ON parties (name COLLATE NOCASE, id) WHERE archived_at IS NULL AND is_customer = 1;
CREATE INDEX IF NOT EXISTS idx_parties_vendors_name
  ON parties (name COLLATE NOCASE, id) WHERE archived_at IS NULL AND is_vendor = 1;
CREATE INDEX IF NOT EXISTS idx_parties_search_text_missing
  ON parties (id) WHERE search_text IS NULL;
CREATE INDEX IF NOT EXISTS idx_parties_created_at
  ON parties (created_at DESC, id DESC) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS destinations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  -- A JSON object locale -> name.
  name TEXT NOT NULL DEFAULT '{}',
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  parent_category_id INTEGER REFERENCES categories(id),
  description TEXT NOT NULL DEFAULT '',
  color TEXT CHECK (color IS NULL OR (length(color) = 7 AND color GLOB '#[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]')),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_categories_parent ON categories (parent_category_id);
CREATE INDEX IF NOT EXISTS idx_categories_name
  ON categories (name COLLATE NOCASE, id) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS units (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  names TEXT NOT NULL DEFAULT '{}',
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS locations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  names TEXT NOT NULL DEFAULT '{}',
  -- NULL on rows older than location codes; new and updated rows always carry one.
  code TEXT,
  is_main INTEGER NOT NULL DEFAULT 0 CHECK (is_main IN (0, 1)),
  restored_at TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_locations_code ON locations (UPPER(TRIM(code)));
CREATE INDEX IF NOT EXISTS idx_locations_name
  ON locations (name COLLATE NOCASE, id) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS price_lists (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  -- A JSON object locale -> name.
  name TEXT NOT NULL DEFAULT '{}',
  code TEXT NOT NULL UNIQUE,
  currency TEXT,
  is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_price_lists_active
  ON price_lists (is_default DESC, id) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS product_templates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  sku TEXT,
  category_id INTEGER REFERENCES categories(id),
  selling_unit_id INTEGER REFERENCES units(id),
  track_inventory INTEGER NOT NULL DEFAULT 1 CHECK (track_inventory IN (0, 1)),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_product_templates_name
  ON product_templates (name COLLATE NOCASE, id) WHERE archived_at IS NULL;

CREATE TABLE IF NOT EXISTS products (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  template_id INTEGER REFERENCES product_templates(id),
  variant_key TEXT,
  name TEXT NOT NULL,
  sku TEXT,
  barcode TEXT,
  default_selling_price_minor INTEGER NOT NULL DEFAULT 0,
  default_selling_price_currency TEXT,
  track_inventory INTEGER NOT NULL DEFAULT 1 CHECK (track_inventory IN (0, 1)),
  allow_sale INTEGER NOT NULL DEFAULT 1 CHECK (allow_sale IN (0, 1)),
  category_id INTEGER REFERENCES categories(id),
  selling_unit_id INTEGER REFERENCES units(id),
  reorder_point REAL NOT NULL DEFAULT 0,
  low_stock_alerts_enabled INTEGER NOT NULL DEFAULT 0 CHECK (low_stock_alerts_enabled IN (0, 1)),
  -- The folded name, sku, barcode, template name and variant values that search matches.
  search_text TEXT,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_products_template_variant
  ON products (template_id, variant_key) WHERE template_id IS NOT NULL AND variant_key IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_products_barcode
  ON products (lower(trim(barcode)), id) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_products_name
  ON products (name COLLATE NOCASE, id) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_products_updated_at
  ON products (updated_at DESC, id DESC) WHERE archived_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_products_search_text_missing
  ON products (id) WHERE search_text IS NULL;
CREATE INDEX IF NOT EXISTS idx_products_category
  ON products (category_id, name COLLATE NOCASE, id) WHERE archived_at IS NULL;
-- Search looks typed fragments up in a trigram index of the folded text (its text is read from
-- products; the triggers keep it in step with every writer).
CREATE VIRTUAL TABLE IF NOT EXISTS product_search_index USING fts5(search_text,
  content='products', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS products_search_index_insert AFTER INSERT ON products
WHEN NEW.search_text IS NOT NULL
BEGIN
  INSERT INTO product_search_index (rowid, search_text) VALUES (NEW.id, NEW.search_text);
END;
CREATE TRIGGER IF NOT EXISTS products_search_index_delete AFTER DELETE ON products
WHEN OLD.search_text IS NOT NULL
BEGIN
  INSERT INTO product_search_index (product_search_index, rowid, search_text)
  VALUES ('delete', OLD.id, OLD.search_text);
END;
CREATE TRIGGER IF NOT EXISTS products_search_index_update AFTER UPDATE OF search_text ON products
BEGIN
  INSERT INTO product_search_index (product_search_index, rowid, search_text)
  SELECT 'delete', OLD.id, OLD.search_text WHERE OLD.search_text IS NOT NULL;
  INSERT INTO product_search_index (rowid, search_text)
  SELECT NEW.id, NEW.search_text WHERE NEW.search_text IS NOT NULL;
END;

CREATE TABLE IF NOT EXISTS product_variant_attributes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS product_variant_attribute_values (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  attribute_id INTEGER NOT NULL REFERENCES product_variant_attributes(id) ON DELETE CASCADE,
  value TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_product_variant_attribute_values_attribute
  ON product_variant_attribute_values (attribute_id, sort_order, id);

CREATE TABLE IF NOT EXISTS product_variant_value_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  attribute_value_id INTEGER NOT NULL
    REFERENCES product_variant_attribute_values(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (product_id, attribute_value_id)
);
CREATE INDEX IF NOT EXISTS idx_product_variant_value_assignments_value
  ON product_variant_value_assignments (attribute_value_id);

CREATE TABLE IF NOT EXISTS product_template_attributes (
  template_id INTEGER NOT NULL REFERENCES product_templates(id) ON DELETE CASCADE,
  attribute_id INTEGER NOT NULL REFERENCES product_variant_attributes(id),
  sort_order INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (template_id, attribute_id)
);

CREATE TABLE IF NOT EXISTS product_template_prices (
  template_id INTEGER NOT NULL REFERENCES product_templates(id) ON DELETE CASCADE,
  price_list_id INTEGER NOT NULL REFERENCES price_lists(id),
  -- Storage units, like every price.
  price_minor INTEGER NOT NULL DEFAULT 0 CHECK (price_minor >= 0),
  PRIMARY KEY (template_id, price_list_id)
);

CREATE TABLE IF NOT EXISTS product_prices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sync_id TEXT NOT NULL UNIQUE,
  product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  price_list_id INTEGER NOT NULL REFERENCES price_lists(id),
  price_minor INTEGER NOT NULL DEFAULT 0 CHECK (price_minor >= 0),
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (product_id, price_list_id)
);
CREATE INDEX IF NOT EXISTS idx_product_prices_price_list ON product_prices (price_list_id);

-- A list that has ever had a price keeps its currency: its prices are amounts in it.
CREATE TRIGGER IF NOT EXISTS price_lists_currency_locked
BEFORE UPDATE OF currency ON price_lists
WHEN NEW.currency IS NOT OLD.currency
  AND EXISTS (SELECT 1 FROM product_prices WHERE price_list_id = OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'Price list currency is locked by prices');
END;
