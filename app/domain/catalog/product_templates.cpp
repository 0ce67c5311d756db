/*
 * Keeps product attributes and product templates, and turns a template into one product per
 * combination of chosen attribute values. Both saves check permission and input, compare the
 * caller's revision with the stored record on an update, write inside a savepoint, then record and
 * queue the change. Creation takes three steps: loadTemplateCreationInput hands out the choices
 * and a revision, prepareTemplateProducts previews the combinations, and commitTemplateProducts
 * plans them again before creating products. A revision is JSON text built from the record's
 * content, so work based on an outdated copy is refused.
 */
#include "app/domain/catalog/product_templates.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/price_lists.h"
#include "app/domain/catalog/product_prices.h"
#include "app/domain/catalog/products.h"
#include "app/domain/money/money.h"
#include "app/platform/access/normalized_text.h"
#include "base/canonical_json.h"

#include <unicode/unistr.h>

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr const char* kStaleRecord =
    "This record changed. Reopen it before saving or creating products.";

// The code picks the text and also becomes the last part of the error's own code. It must be a key
// of kTexts, since at() throws std::out_of_range for any other. commitTemplateProducts relies on
// errors from here carrying a code.
[[noreturn]] void creationFailure(const std::string& code) {
  static const std::map<std::string, std::string> kTexts = {
      {"changed", "The template changed. Close this review and open Create products again."},
      {"missingValues", "Choose at least one active value for every attribute."},
      {"tooMany", "Choose at most 200 combinations at a time."},
      {"alreadyCreated",
       "Some combinations were created while you were reviewing. Close this review and open "
       "Create products again. No products were created."},
      {"invalidProduct", "Complete the product name, selling unit and valid prices."},
  };
  throw CatalogError(kTexts.at(code), "resources.product-templates.errors." + code);
}

// Unicode case folding makes "Red" and "RED" equal, and also "ß" and "ss". The result serves for
// comparing only; the stored value keeps the case it was typed in.
std::string caseFolded(const std::string& text) {
  std::string folded;
  icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(folded);
  return folded;
}

// Returns the active values only. The sync id is exposed as key, which a save sends back to say
// which stored value an entry means. Ordering by id after sort_order keeps the sequence stable
// when positions tie, and the revision depends on that sequence.
std::vector<Json> attributeValues(TransactionContext& tx, int64_t attributeId) {
  std::vector<Json> values;
  for (const Json& row : tx.getAllAsync(
           "SELECT id, sync_id AS key, value, sort_order FROM product_variant_attribute_values "
           "WHERE attribute_id = ? AND archived_at IS NULL ORDER BY sort_order, id",
           {attributeId}))
    values.push_back(rows::camelRow(row));
  return values;
}

// Covers the name and the key and text of each value in order. Renaming or swapping two values
// therefore changes the revision, while the sort_order numbers do not count: positions 0 and 2
// give the same text as 0 and 1.
std::string attributeRevision(const std::string& name, const std::vector<Json>& values) {
  Json revision = {{"name", name}, {"values", Json::array()}};
  for (const Json& value : values)
    revision["values"].push_back({{"key", value.at("key")}, {"value", value.at("value")}});
  return canonicalJson(revision);
}

// An update that brings no revision is refused just like one with an old revision, so a caller
// cannot overwrite a record without having read it.
void checkRevision(const std::optional<std::string>& given, const std::string& current) {
  if (!given || *given != current)
    throw CatalogError(kStaleRecord);
}

// The fixed order matters because the list becomes part of the template's revision text.
std::vector<Json> templatePrices(TransactionContext& tx, int64_t templateId) {
  std::vector<Json> prices;
  for (const Json& row : tx.getAllAsync(
           "SELECT price_list_id, price_minor FROM product_template_prices WHERE template_id = ? "
           "ORDER BY price_list_id",
           {templateId}))
    prices.push_back(rows::camelRow(row));
  return prices;
}

// This order runs through the whole creation: it decides the order of the value lists, of the
// combinations and of the values within a product name.
std::vector<int64_t> templateAttributeIds(TransactionContext& tx, int64_t templateId) {
  std::vector<int64_t> ids;
  for (const Json& row : tx.getAllAsync(
           "SELECT attribute_id FROM product_template_attributes WHERE template_id = ? ORDER BY "
           "sort_order, attribute_id",
           {templateId}))
    ids.push_back(rows::integer(row, "attribute_id"));
  return ids;
}

Json templateValues(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync(
      "SELECT id, sync_id, name, sku, category_id, selling_unit_id, track_inventory, "
      "archived_at, updated_at FROM product_templates WHERE id = ?",
      {id});
  if (!row)
    throw CatalogError("Product template not found");
  Json result = rows::camelRow(*row);
  // The stored column is replaced by the converted flag, which commitTemplateProducts later reads
  // as a bool.
  result["trackInventory"] = rows::flag(*row, "track_inventory");
  result["attributeIds"] = templateAttributeIds(tx, id);
  result["prices"] = templatePrices(tx, id);
  // The revision is taken from the record with its attribute ids and prices, before the field is
  // added to the result. It includes updatedAt and archivedAt, so archiving the template makes
  // earlier revisions outdated too.
  Json revision = result;
  revision.erase("revision");
  result["revision"] = canonicalJson(revision);
  return result;
}

// A blank price list entry is no price; the rest are checked like product prices.
std::vector<ValidatedPrice> checkedTemplatePrices(TransactionContext& tx,
                                                  const std::vector<TemplatePriceInput>& prices) {
  std::vector<PriceAssignment> assignments;
  std::set<int64_t> lists;
  for (const TemplatePriceInput& price : prices) {
    const std::string text = trimmedText(price.price);
    // Blank entries are skipped before the duplicate check, so a list may appear once with a price
    // and again without one.
    if (text.empty())
      continue;
    // insert reports false for a list already seen. The second condition stops at the 101st price
    // that is not blank, with the same message.
    if (!lists.insert(price.priceListId).second || assignments.size() >= 100)
      throw CatalogError("Choose each price list once.");
    assignments.push_back({price.priceListId, text, std::nullopt});
  }
  // No currency was attached, so the comparison with the caller's currency is skipped. Without a
  // product there is no stored price either, so each price here needs an enabled currency.
  return validatePriceAssignments(tx, assignments, std::nullopt);
}

// The template as read at planning time, with the chosen values grouped by attribute. planCreation
// hands it out only with at least one group and at least one value in each.
struct CreationPlan {
  Json templateRow;
  std::vector<std::vector<Json>> valuesPerAttribute;  // selected values, attribute order
};

// Preview and commit both go through here, so the same limits and the same revision check apply to
// them. Any refusal comes as a creationFailure.
CreationPlan planCreation(TransactionContext& tx, const TemplateCreationSelection& selection) {
  const Json values = templateValues(tx, selection.templateId);
  // An archived template is refused even when the revision matches, as it does if the choices were
  // loaded after the archiving.
  if (!values.at("archivedAt").is_null() || values.at("revision") != selection.revision)
    creationFailure("changed");
  CreationPlan plan{values, {}};
  // As a set, the ids count once however often they are repeated, so a repeated id cannot produce
  // the same combination twice.
  const std::set<int64_t> chosen(selection.valueIds.begin(), selection.valueIds.end());
  size_t total = 0;
  for (const Json& attributeId : values.at("attributeIds")) {
    std::vector<Json> selected;
    for (const Json& value : attributeValues(tx, attributeId.get<int64_t>())) {
      // Counts active values whether chosen or not; the limit below applies to this total.
      ++total;
      if (chosen.count(value.at("id").get<int64_t>()))
        selected.push_back(value);
    }
    if (selected.empty())
      creationFailure("missingValues");
    plan.valuesPerAttribute.push_back(std::move(selected));
  }
  if (total > kTemplateMaxValues || plan.valuesPerAttribute.empty())
    creationFailure("missingValues");
  size_t combinations = 1;
  // The check follows each multiplication, so the product is stopped soon after it passes the
  // limit and cannot grow until it overflows. With groups of 10, 15 and 3 values it runs 10, 150,
  // 450. No group is empty, so it cannot fall back to 0.
  for (const auto& selected : plan.valuesPerAttribute) {
    combinations *= selected.size();
    if (combinations > kTemplateMaxProductsPerRun)
      creationFailure("tooMany");
  }
  return plan;
}

// Every combination, one value per attribute in attribute order.
std::vector<std::vector<Json>> combinationsOf(const CreationPlan& plan) {
  // The start is one empty combination, not an empty list; otherwise there would be no prefix to
  // extend and the result would stay empty.
  std::vector<std::vector<Json>> result{{}};
  for (const auto& values : plan.valuesPerAttribute) {
    std::vector<std::vector<Json>> next;
    // Each prefix is copied once per value, so the last attribute changes fastest: S, M and Red,
    // Blue give S Red, S Blue, M Red, M Blue.
    for (const auto& prefix : result) {
      for (const Json& value : values) {
        next.push_back(prefix);
        next.back().push_back(value);
      }
    }
    result = std::move(next);
  }
  return result;
}

// Describes one product to be created, without writing it. For template "Shirt" and the values S
// and Red the name is "Shirt - S / Red".
Json proposal(TransactionContext& tx, const CreationPlan& plan,
              const std::vector<Json>& combination) {
  std::string name = plan.templateRow.at("name").get<std::string>() + " - ";
  std::vector<std::string> keys;
  Json valueIds = Json::array();
  for (size_t i = 0; i < combination.size(); ++i) {
    name += (i == 0 ? "" : " / ") + combination[i].at("value").get<std::string>();
    keys.push_back(combination[i].at("key").get<std::string>());
    valueIds.push_back(combination[i].at("id"));
  }
  // Sorting makes the lookup independent of the attribute order, so reordering a template's
  // attributes does not make an existing variant look new. valueIds keep the attribute order.
  std::sort(keys.begin(), keys.end());
  // The query does not look at archived_at, so an archived product still counts as existing. The
  // stored variant_key must have exactly this form, a JSON array of sorted value keys, to be
  // found.
  const bool exists =
      tx.getFirstAsync("SELECT id FROM products WHERE template_id = ? AND variant_key = ?",
                       {plan.templateRow.at("id"), Json(keys).dump()})
          .has_value();
  return {{"name", name}, {"valueIds", valueIds}, {"exists", exists}};
}

}  // namespace

// Reads the ids first and loads each record through getProductAttribute, so entries in the list
// carry the same values and revision as a single read, and a save can start from either.
std::vector<Json> getProductAttributes(TransactionContext& tx, bool includeArchived) {
  std::vector<Json> result;
  for (const Json& row : tx.getAllAsync(std::string("SELECT id FROM product_variant_attributes") +
                                        (includeArchived ? "" : " WHERE archived_at IS NULL") +
                                        " ORDER BY sort_order, name COLLATE NOCASE, id"))
    result.push_back(getProductAttribute(tx, rows::integer(row, "id")));
  return result;
}

std::vector<Json> getProductTemplates(TransactionContext& tx, bool includeArchived) {
  std::vector<Json> result;
  for (const Json& row : tx.getAllAsync(std::string("SELECT id FROM product_templates") +
                                        (includeArchived ? "" : " WHERE archived_at IS NULL") +
                                        " ORDER BY name COLLATE NOCASE, id"))
    result.push_back(templateValues(tx, rows::integer(row, "id")));
  return result;
}

// An archived attribute is still returned, with archivedAt set; callers that need an active one
// check that field. A missing id throws.
Json getProductAttribute(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync(
      "SELECT id, sync_id, name, archived_at FROM product_variant_attributes WHERE id = ?", {id});
  if (!row)
    throw CatalogError("Product attribute not found");
  Json result = rows::camelRow(*row);
  const std::vector<Json> values = attributeValues(tx, id);
  result["values"] = values;
  result["revision"] = attributeRevision(rows::text(*row, "name"), values);
  return result;
}

// Without an id a new attribute is made; with one the stored attribute is brought in line with the
// input. The list of values is complete: a stored value whose key is absent gets archived, an
// entry with a key is updated, and one without a key is added.
Json saveProductAttribute(TransactionContext& tx, const DomainServices& services,
                          std::optional<int64_t> id, const ProductAttributeInput& input) {
  requireCatalogAudit(services, "Product attribute");
  requirePermission(services, "product-attributes", id ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string name = trimmedText(input.name);
    std::set<std::string> seenValues;
    std::set<std::string> seenKeys;
    bool valid =
        !name.empty() && !input.values.empty() && input.values.size() <= kAttributeMaxValues;
    for (const AttributeValueInput& value : input.values) {
      const std::string text = trimmedText(value.value);
      // Values are compared trimmed and case-folded, so " red" and "Red" clash. Keys are optional,
      // but the same key may not occur twice, as two entries would then update one row. After the
      // first failure the short-circuit skips the remaining inserts, which no longer matter.
      valid = valid && !text.empty() && seenValues.insert(caseFolded(text)).second &&
              (!value.key || seenKeys.insert(*value.key).second);
    }
    if (!valid)
      throw CatalogError("Enter a name and distinct attribute values.");
    const std::string now = catalogNow(services);
    int64_t attributeId = 0;
    std::string syncId;
    if (id) {
      const Json stored = getProductAttribute(sp, *id);
      if (!stored.at("archivedAt").is_null())
        throw CatalogError(kStaleRecord);
      checkRevision(input.revision, stored.at("revision").get<std::string>());
      attributeId = *id;
      syncId = stored.at("syncId").get<std::string>();
      sp.runAsync("UPDATE product_variant_attributes SET name = ?, updated_at = ? WHERE id = ?",
                  {name, now, attributeId});
      // seenKeys was filled while validating, so by now it holds the keys of the values to keep.
      for (const Json& value : stored.at("values")) {
        if (seenKeys.count(value.at("key").get<std::string>()) == 0)
          sp.runAsync(
              "UPDATE product_variant_attribute_values SET archived_at = ?, updated_at = ? "
              "WHERE id = ?",
              {now, now, value.at("id")});
      }
    } else {
      syncId = createSyncId("pva", *services.clock);
      attributeId = sp.runAsync(
                          "INSERT INTO product_variant_attributes (sync_id, name, created_at, "
                          "updated_at) VALUES (?, ?, ?, ?)",
                          {syncId, name, now, now})
                        .lastInsertRowId;
    }
    // The place in the input becomes sort_order, so reordering the entries is enough to change the
    // display order.
    for (size_t position = 0; position < input.values.size(); ++position) {
      const AttributeValueInput& value = input.values[position];
      const std::string text = trimmedText(value.value);
      const int64_t changed =
          value.key
              ? sp.runAsync(
                      "UPDATE product_variant_attribute_values SET value = ?, sort_order = ?, "
                      "updated_at = ? WHERE sync_id = ? AND attribute_id = ? AND archived_at IS "
                      "NULL",
                      {text, static_cast<int64_t>(position), now, *value.key, attributeId})
                    .changes
              : 0;
      // A key must name an active value of this very attribute. An archived value, one of another
      // attribute, or any key sent while creating an attribute updates no row and ends the save
      // here.
      if (value.key && changed == 0)
        throw CatalogError(kStaleRecord);
      std::string valueSyncId = value.key.value_or("");
      if (!value.key) {
        valueSyncId = createSyncId("pvv", *services.clock);
        sp.runAsync(
            "INSERT INTO product_variant_attribute_values (sync_id, attribute_id, value, "
            "sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
            {valueSyncId, attributeId, text, static_cast<int64_t>(position), now, now});
      }
      queueCatalogUpsert(sp, services, "product_variant_attribute_value", valueSyncId);
    }
    // Products showing these values are folded again on the next search.
    sp.runAsync(
        "UPDATE products SET search_text = NULL WHERE id IN (SELECT pa.product_id FROM "
        "product_variant_value_assignments pa JOIN product_variant_attribute_values v ON v.id = "
        "pa.attribute_value_id WHERE v.attribute_id = ?)",
        {attributeId});
    recordCatalogMutation(sp, services, "product-attributes", id ? "update" : "create", syncId);
    queueCatalogUpsert(sp, services, "product_variant_attribute", syncId);
    // Reading back returns the ids and keys of new values and the new revision, which the next
    // save has to send.
    return getProductAttribute(sp, attributeId);
  });
}

Json getProductTemplateValues(TransactionContext& tx, int64_t id) {
  return templateValues(tx, id);
}

Json saveProductTemplate(TransactionContext& tx, const DomainServices& services,
                         std::optional<int64_t> id, const ProductTemplateInput& input) {
  requireCatalogAudit(services, "Product template");
  requirePermission(services, "product-templates", id ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string name = trimmedText(input.name);
    const std::set<int64_t> distinct(input.attributeIds.begin(), input.attributeIds.end());
    // The set drops repeated ids, so differing sizes reveal a duplicate: {4, 4, 9} has three
    // entries but two distinct ids.
    if (name.empty() || !input.sellingUnitId || input.attributeIds.empty() ||
        input.attributeIds.size() > kTemplateMaxAttributes ||
        distinct.size() != input.attributeIds.size())
      throw CatalogError("Enter a name, selling unit and distinct attributes.");
    for (int64_t attributeId : input.attributeIds) {
      if (!sp.getFirstAsync(
              "SELECT id FROM product_variant_attributes WHERE id = ? AND archived_at IS NULL",
              {attributeId}))
        throw CatalogError("An attribute is no longer available.");
    }
    const bool unitActive =
        sp.getFirstAsync("SELECT id FROM units WHERE id = ? AND archived_at IS NULL",
                         {*input.sellingUnitId})
            .has_value();
    // A template may have no category, which counts as valid; a given one must exist and be
    // active.
    const bool categoryActive =
        !input.categoryId ||
        sp.getFirstAsync("SELECT id FROM categories WHERE id = ? AND archived_at IS NULL",
                         {*input.categoryId})
            .has_value();
    if (!unitActive || !categoryActive)
      throw CatalogError("The selected unit or category is no longer available.");
    // Prices are checked before the first write, and blank entries are already gone from the
    // result.
    const std::vector<ValidatedPrice> prices = checkedTemplatePrices(sp, input.prices);
    const std::string now = catalogNow(services);
    const std::string sku = trimmedText(input.sku.value_or(""));
    int64_t templateId = 0;
    std::string syncId;
    if (id) {
      const Json stored = templateValues(sp, *id);
      // The archived check comes before the revision check, so even a current copy of an archived
      // template cannot be saved.
      if (!stored.at("archivedAt").is_null())
        throw CatalogError(kStaleRecord);
      checkRevision(input.revision, stored.at("revision").get<std::string>());
      templateId = *id;
      syncId = stored.at("syncId").get<std::string>();
      sp.runAsync(
          "UPDATE product_templates SET name = ?, sku = ?, category_id = ?, selling_unit_id = ?, "
          "track_inventory = ?, updated_at = ? WHERE id = ?",
          {name, sku.empty() ? Json() : Json(sku), rows::nullable(input.categoryId),
           *input.sellingUnitId, input.trackInventory ? 1 : 0, now, templateId});
    } else {
      syncId = createSyncId("ptm", *services.clock);
      templateId =
          sp.runAsync(
                "INSERT INTO product_templates (sync_id, name, sku, category_id, selling_unit_id, "
                "track_inventory, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {syncId, name, sku.empty() ? Json() : Json(sku), rows::nullable(input.categoryId),
                 *input.sellingUnitId, input.trackInventory ? 1 : 0, now, now})
              .lastInsertRowId;
    }
    // Attributes and prices are replaced as a whole: rows missing from the input disappear, and
    // the position in the input becomes the new sort_order. Both deletes also run for a new
    // template, where they find nothing.
    sp.runAsync("DELETE FROM product_template_attributes WHERE template_id = ?", {templateId});
    for (size_t position = 0; position < input.attributeIds.size(); ++position)
      sp.runAsync(
          "INSERT INTO product_template_attributes (template_id, attribute_id, sort_order) "
          "VALUES (?, ?, ?)",
          {templateId, input.attributeIds[position], static_cast<int64_t>(position)});
    sp.runAsync("DELETE FROM product_template_prices WHERE template_id = ?", {templateId});
    for (const ValidatedPrice& price : prices)
      sp.runAsync(
          "INSERT INTO product_template_prices (template_id, price_list_id, price_minor) VALUES "
          "(?, ?, ?)",
          {templateId, price.priceListId, price.priceMinor});
    // Its products carry the template name in their search text: folded again on the next search.
    sp.runAsync("UPDATE products SET search_text = NULL WHERE template_id = ?", {templateId});
    recordCatalogMutation(sp, services, "product-templates", id ? "update" : "create", syncId);
    queueCatalogUpsert(sp, services, "product_template", syncId);
    return templateValues(sp, templateId);
  });
}

// Sets archived_at and leaves the row in place, so the change is recorded as "delete" but queued
// as an upsert. An attribute's values keep their own state.
Json archiveProductSetup(TransactionContext& tx, const DomainServices& services,
                         std::string_view resource, int64_t id) {
  const bool attribute = resource == "product-attributes";
  if (!attribute && resource != "product-templates")
    throw CatalogError("Unknown product set-up resource");
  requireCatalogAudit(services, attribute ? "Product attribute" : "Product template");
  requirePermission(services, resource, "delete");
  return tx.withSavepoint([&](TransactionContext& sp) {
    // The table name comes from these two literals, not from the resource text, because a table
    // name cannot be bound as a parameter.
    const std::string table = attribute ? "product_variant_attributes" : "product_templates";
    const auto row = sp.getFirstAsync(
        "SELECT sync_id FROM " + table + " WHERE id = ? AND archived_at IS NULL", {id});
    // Archiving a second time also ends here, since the query finds active rows only; the first
    // archived_at is kept.
    if (!row)
      throw CatalogError(attribute ? "Product attribute not found" : "Product template not found");
    const std::string now = catalogNow(services);
    sp.runAsync("UPDATE " + table + " SET archived_at = ?, updated_at = ? WHERE id = ?",
                {now, now, id});
    recordCatalogMutation(sp, services, resource, "delete", rows::text(*row, "sync_id"));
    queueCatalogUpsert(sp, services, attribute ? "product_variant_attribute" : "product_template",
                       rows::text(*row, "sync_id"));
    return attribute ? getProductAttribute(sp, id) : templateValues(sp, id);
  });
}

Json loadTemplateCreationInput(TransactionContext& tx, int64_t templateId) {
  const Json values = templateValues(tx, templateId);
  Json attributes = Json::array();
  for (const Json& attributeId : values.at("attributeIds")) {
    Json attribute = getProductAttribute(tx, attributeId.get<int64_t>());
    // Every active value starts selected, so an unchanged form asks for the full set of
    // combinations.
    for (Json& value : attribute["values"])
      value["selected"] = true;
    // Creation checks the template's revision, returned at the top level, so the attribute's own
    // one is removed.
    attribute.erase("revision");
    attributes.push_back(std::move(attribute));
  }
  return {{"template", values}, {"attributes", attributes}, {"revision", values.at("revision")}};
}

// A combination that already has a product is listed with exists set, where the commit would
// refuse it.
std::vector<Json> prepareTemplateProducts(TransactionContext& tx,
                                          const TemplateCreationSelection& selection) {
  const CreationPlan plan = planCreation(tx, selection);
  std::vector<Json> proposals;
  for (const auto& combination : combinationsOf(plan))
    proposals.push_back(proposal(tx, plan, combination));
  return proposals;
}

std::vector<Json> commitTemplateProducts(TransactionContext& tx, const DomainServices& services,
                                         const TemplateCreationSelection& selection) {
  return tx.withSavepoint([&](TransactionContext& sp) {
    // The plan is made again from current data, as the template may have changed since the
    // preview.
    const CreationPlan plan = planCreation(sp, selection);
    std::vector<ProductInput> inputs;
    for (const auto& combination : combinationsOf(plan)) {
      const Json proposed = proposal(sp, plan, combination);
      // One existing combination stops the whole run. Inputs are only collected in this loop, so
      // no product has been created at that point.
      if (proposed.at("exists").get<bool>())
        creationFailure("alreadyCreated");
      ProductInput input;
      input.name = proposed.at("name").get<std::string>();
      input.sku = plan.templateRow.at("sku").is_string()
                      ? std::optional<std::string>(plan.templateRow.at("sku").get<std::string>())
                      : std::nullopt;
      input.trackInventory = plan.templateRow.at("trackInventory").get<bool>();
      input.allowSale = true;
      input.categoryId = rows::optionalInteger(plan.templateRow, "categoryId");
      input.sellingUnitId = rows::optionalInteger(plan.templateRow, "sellingUnitId");
      input.defaultSellingPriceAvailable = false;
      // createProducts takes prices as decimal text, so the stored units are converted back using
      // the list's current currency. activePriceListCurrency is called here again, as a list may
      // have been archived since the template was saved.
      for (const Json& price : plan.templateRow.at("prices")) {
        const int64_t listId = price.at("priceListId").get<int64_t>();
        const std::string currency = activePriceListCurrency(sp, listId);
        input.sellingPrices.push_back(
            {listId, std::nullopt,
             moneyToDecimalString(moneyFromUnits(price.at("priceMinor").get<int64_t>(), currency)),
             std::nullopt});
      }
      input.templateId = plan.templateRow.at("id").get<int64_t>();
      for (const Json& valueId : proposed.at("valueIds"))
        input.variantValueIds.push_back(valueId.get<int64_t>());
      inputs.push_back(std::move(input));
    }
    try {
      return createProducts(sp, services, inputs);
    } catch (const CatalogError& error) {
      // An error without a code is replaced by the general message about incomplete products; one
      // with a code passes on unchanged. The failures raised in the loop above lie outside this
      // try.
      if (error.code().empty())
        creationFailure("invalidProduct");
      throw;
    }
  });
}

}  // namespace kestrova::app
