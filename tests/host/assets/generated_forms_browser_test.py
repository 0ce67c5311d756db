#!/usr/bin/env python3
"""Every resource's generated form in a real browser: for each resource definition the console
publishes with a create and a get operation, a record is created through its form, read back
through the console and compared, shown on its record screen, edited through its edit form and
read back again. The values typed are a table per resource; a resource the table does not name
fails the test, unless it is listed with the reason it is not edited by a generated form.

Usage: generated_forms_browser_test.py <kestrova executable> <screenshot folder>
Exits 77 (skipped) when the browser cannot start. Screenshots of each form and record are kept in
the screenshot folder for a person to look at.
"""
import decimal
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import front_end_browser_test as harness  # noqa: E402
from front_end_browser_test import By  # noqa: E402

# resource -> (values typed in the create form, values typed in the edit form). References are
# given by the name of a record the fixture made (see FIXTURE).
ROWS = {
    "categories": ({"name": "Drinks 2", "description": "Cold and hot", "color": "#336699",
                    "parentCategoryId": "Drinks"},
                   {"name": "Beverages", "description": "All drinks"}),
    "customers": ({"name": "Ada Shop", "phone": "+963 11 555 0101", "defaultCurrency": "USD"},
                  {"phone": "٠٩٣٣ ١٢٣ ٤٥٦ - الطابق ٢"}),
    "vendors": ({"name": "Basil Trading", "phone": "+963 11 555 0202"},
                {"name": "Basil Trading Co"}),
    "destinations": ({"name": {"en": "Damascus", "ar": "دمشق"}},
                     {"name": {"en": "Aleppo", "ar": "حلب"}}),
    "units": ({"names": {"en": "Box", "ar": "علبة"}}, {"names": {"en": "Crate", "ar": "صندوق"}}),
    "exchange-rates": ({"rateDate": "2026-03-01", "fromCurrency": "USD", "toCurrency": "EUR",
                        "rate": "0.92"}, {"rate": "0.925"}),
    "locations": ({"names": {"en": "Back store", "ar": "المستودع الخلفي"}, "code": "BS"},
                  {"code": "BS2"}),
    "money-accounts": ({"name": "Till 2", "kind": "cash", "currency": "EUR"},
                       {"name": "Till two"}),
    "price-lists": ({"names": {"en": "Wholesale", "ar": "جملة"}, "currency": "USD"},
                    {"names": {"en": "Trade", "ar": "تجارية"}}),
    "product-attributes": ({"name": "Size", "values": ["Small", "Large"]}, {"name": "Cup size"}),
    "treasury-items": ({"name": "Shop rent", "kind": "expense", "description": "Monthly"},
                       {"name": "Rent", "description": "Paid on the first"}),
    "stock-alerts": ({"productId": "Rooibos", "thresholdQuantity": "2.5"},
                     {"thresholdQuantity": "4.25"}),
    "opening-balances": ({"target": "customer", "partyId": "Opening customer", "currency": "USD",
                          "amount": "25", "effectiveOn": "2026-01-01"},
                         {"amount": "30", "reason": "Counted again"}),
    "products": ({"name": "Green tea", "sku": "GT-1", "barcode": "6290001", "defaultSellingPrice": "2.5",
                  "reorderPoint": "1.5", "categoryId": "Drinks"},
                 {"defaultSellingPrice": "1.08", "trackInventory": False, "sellingUnitId": "Piece"}),
}

# Resources whose records are not made through a generated form, and why.
SKIPPED = {
    "invoices": "made in the document editor (the first-day test)",
    "bills": "made in the document editor (the first-day test)",
    "credit-notes": "made in the document editor",
    "debit-notes": "made in the document editor",
    "delivery-notes": "made in the document editor",
    "chart-of-accounts": "edited in the chart's tree screen",
    "payments": "made on the payment screen with its allocation",
    "currency-conversions": "needs funded money accounts; its form takes amounts only",
    "inventory-transfers": "its lines are product:quantity entries that need stock on hand",
    "purchase-receipts": "its lines are product:quantity:cost entries of a vendor's delivery",
    "recipes": "its components are product:quantity entries",
    "production-entries": "needs a recipe and its components in stock",
    "product-templates": "needs attributes and their value ids from the prepare step",
    "pos-registers": "its cash accounts are money-account entries with their currencies",
    "inventory-counts": "its counted lines are saved page by page and then posted",
    "stock-reconciliations": "its lines are product:quantity:cost entries of stock on hand",
    "inventory-closes": "a period close is previewed, reviewed and approved over posted stock",
    "pos-exchanges": "an exchange is made at the till against an open session, its content lines",
    "opening-trial-balances": "approved once for the whole opening position, its lines account "
                              "debits and credits that must balance the opening schedules",
    "fiscal-transfers": "made by approving the review of a period with revenue and expenses",
    "book-locks": "a lock keeps no reason of its own (the reason goes to the audit record) and is "
                  "lifted, never edited",
}

# Records the rows refer to, made through the console before the forms are used.
FIXTURE = [
    ("categories.create", {"name": "Drinks"}),
    ("units.create", {"names": {"en": "Piece", "ar": "قطعة"}}),
    ("products.create", {"name": "Rooibos", "trackInventory": True}),
    ("customers.create", {"name": "Opening customer"}),
]


def display_of(field):
    return field.get("display") or field["kind"]


def same(field, typed, stored):
    display = display_of(field)
    if isinstance(typed, dict):
        return isinstance(stored, dict) and all(stored.get(k) == v for k, v in typed.items())
    if display == "text-list" and isinstance(stored, list):
        return typed == [v["value"] if isinstance(v, dict) else v for v in stored]
    if display in ("money", "quantity", "rate", "number", "integer"):
        return stored is not None and decimal.Decimal(str(typed)) == decimal.Decimal(str(stored))
    return typed == stored


class Forms:
    def __init__(self, page, url, shots):
        self.page, self.url, self.shots = page, url, shots
        self.names = {}  # name of a fixture record -> (resource, id)

    def shot(self, name):
        self.page.driver.save_screenshot(os.path.join(self.shots, name + ".png"))

    def fill(self, form, field, value):
        page, name = self.page, field["name"]
        box = form + " [data-field='%s']" % name
        display = display_of(field)
        if display == "flag":
            box_element = page.one(box + " input[type=checkbox]")
            if box_element.is_selected() != bool(value):
                box_element.click()
        elif display == "reference":
            resource, record_id = self.names[value]
            page.fill(box + " input[name='%s']" % name, value)
            page.click(box + " button[data-option='%s']" % record_id)
        elif display == "localized-name":
            for language, text in value.items():
                page.fill(box + " input[name='%s.%s']" % (name, language), text)
        elif display == "text-list":
            page.fill(box + " input[name='%s']" % name, ", ".join(value))
        elif display in ("money", "quantity", "rate", "number", "integer"):
            # Typed key by key, as a person does: "2." must not become 2 on the way to "2.5".
            element = page.one(box + " input[name='%s']" % name)
            element.clear()
            element.send_keys(value)
            assert element.get_attribute("value") == value, (name, value, element.get_attribute("value"))
        else:
            page.fill(box + " [name='%s']" % name, value)

    def field_values(self, form):
        """The flags the form shows before anything is typed: name -> checked."""
        return {element.get_attribute("name"): element.is_selected() for element in
                self.page.driver.find_elements(By.CSS_SELECTOR, form + " input[type=checkbox]")}

    def check_stored(self, resource, record_id, typed, fields, when):
        answer = harness.call(self.url, resource["key"] + ".get", {"id": record_id})
        assert "ok" in answer, (resource["key"], answer)
        record = answer["ok"]
        for name, value in typed.items():
            expected = value
            if display_of(fields[name]) == "reference":
                expected = self.names[value][1]
            assert same(fields[name], expected, record.get(name)), \
                "%s %s: %s typed %r, stored %r" % (resource["key"], when, name, value, record.get(name))
        return record

    def round_trip(self, resource):
        key = resource["key"]
        create_values, edit_values = ROWS[key]
        create = next(op for op in resource["operations"] if op["name"] == key + ".create")
        fields = {f["name"]: dict(f) for f in resource["fields"]}
        for argument in create["arguments"]:
            fields.setdefault(argument["name"], argument)
        page = self.page
        page.go(harness_path(page, key) + "/create")
        form = "form[data-op='%s.create']" % key
        page.one(form)
        shown_flags = self.field_values(form)
        for name, value in create_values.items():
            self.fill(form, fields[name], value)
        self.shot(key + "-1-create")
        page.click(form + " button[type=submit]")
        page.wait(lambda: page.driver.execute_script(
            "return /\\/\\d+$/.test(location.hash) && !!document.querySelector('dl.detail')"),
            key + "'s record screen after create")
        record_id = int(page.driver.execute_script("return location.hash.split('/').pop()"))
        record = self.check_stored(resource, record_id, create_values, fields, "after create")
        # The flags left alone are stored as the form showed them.
        for name, checked in shown_flags.items():
            if name not in create_values and name in record:
                assert record[name] == checked, "%s: %s showed %s, stored %s" % (key, name, checked, record[name])
        # The record screen shows no internal id and money at the currency's precision.
        detail = page.one("dl.detail").text
        assert record.get("syncId") is None or record["syncId"] not in detail, (key, detail)
        for name, field in fields.items():
            if display_of(field) == "money" and name in create_values and not field.get("minorUnits"):
                shown = page.one("dd[data-value='%s']" % name).text
                assert shown == "%.2f" % decimal.Decimal(create_values[name]), (key, name, shown)
        self.shot(key + "-2-record")

        if not edit_values:
            return
        page.click("button[data-action=edit]")
        form = "form[data-op='%s.update']" % key
        page.one(form)
        for name, value in edit_values.items():
            self.fill(form, fields[name], value)
        self.shot(key + "-3-edit")
        page.click(form + " button[type=submit]")
        page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "dl.detail") and
                  not page.driver.find_elements(By.CSS_SELECTOR, form),
                  key + "'s record screen after the edit")
        errors = page.driver.find_elements(By.CSS_SELECTOR, ".error[role=alert]")
        assert not errors, (key, [e.text for e in errors])
        merged = dict(create_values)
        merged.update(edit_values)
        self.check_stored(resource, record_id, merged, fields, "after edit")
        self.shot(key + "-4-edited")


def harness_path(page, key):
    return page.driver.execute_script("return window.Kestrova.resourcePath(arguments[0])", key)


def offset_paged_list(page, url):
    """A list operation that pages by limit and offset (the registers, 50 to a page by default):
    its list shows no limit or offset filter, and its pager asks for the offset the answer gives."""
    for number in range(1, 52):
        answer = harness.call(url, "pos-registers.create", {"name": "Till %02d" % number, "locationId": 1,
                                                            "defaultCurrency": "USD",
                                                            "cashAccounts": [{"moneyAccountId": 1}]})
        assert "ok" in answer, answer
    page.driver.execute_script("""
      window.__listCalls = [];
      const send = window.fetch;
      window.fetch = function (path, options) {
        const body = options && options.body ? JSON.parse(options.body) : {};
        if (body.op === 'pos-registers.list') window.__listCalls.push(body.args || {});
        return send(path, options);
      };""")
    page.go(harness_path(page, "pos-registers"))
    rows = lambda: page.driver.execute_script(
        "return [...document.querySelectorAll('table.list tbody tr td:first-child')].map((e) => e.textContent.trim())")
    page.wait(lambda: len(rows()) == 50, "the first page of registers")
    assert not page.driver.find_elements(By.CSS_SELECTOR, "[data-filter=limit], [data-filter=offset]")
    page.click(".pager button[data-action=next]")
    page.wait(lambda: rows() == ["Till 51"], "the second page of registers")
    assert page.one(".pager button[data-action=next]").get_attribute("disabled") is not None
    page.click(".pager button[data-action=previous]")
    page.wait(lambda: len(rows()) == 50 and rows()[0] == "Till 01", "the first page again")
    calls = page.driver.execute_script("return window.__listCalls")
    assert all("page" not in args and "limit" not in args for args in calls), calls
    assert [args.get("offset") for args in calls][-2:] == [50, 0], calls


def scenario(page, url, shots):
    harness.open_new_workspace(page, url, "Forms shop")
    for op, args in [("workspace.set-enabled-currencies", {"codes": ["EUR", "USD"]}),
                     ("workspace.set-currency", {"code": "USD"})]:
        assert "ok" in harness.call(url, op, args)
    forms = Forms(page, url, shots)
    for op, args in FIXTURE:
        answer = harness.call(url, op, args)
        assert "ok" in answer, (op, answer)
        made = answer["ok"]
        name = args.get("name") or args["names"]["en"]
        forms.names[name] = (op.split(".")[0], made["id"])
    page.driver.refresh()
    page.one(".layout")

    resources = harness.call(url, "console.describe", {})["ok"]
    covered = []
    for resource in resources:
        names = {op["name"].split(".", 1)[1] for op in resource["operations"]}
        if "create" not in names or "get" not in names:
            continue
        key = resource["key"]
        if key in SKIPPED:
            continue
        assert key in ROWS, "%s has a create form but no row in the round-trip table" % key
        forms.round_trip(resource)
        covered.append(key)
    assert set(covered) == set(ROWS), (covered, sorted(ROWS))
    offset_paged_list(page, url)

    # The same record screens in Arabic: right to left, labels in Arabic, phone kept in order.
    page.go("#/settings")
    page.fill("select[name=language]", "ar")
    page.wait(lambda: page.driver.execute_script("return document.documentElement.dir === 'rtl'"), "Arabic")
    page.go(harness_path(page, "customers"))
    page.wait(lambda: "العملاء" in page.text(), "the customers list in Arabic")
    page.click("table.list tbody tr a")
    phone = page.one("dd[data-value=phone] bdi")
    assert phone.get_attribute("dir") == "auto", phone.get_attribute("outerHTML")
    assert "الهاتف" in page.one("dl.detail").text
    forms.shot("customers-5-record-ar")
    page.go(harness_path(page, "products"))
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "table.list tbody tr"), "products in Arabic")
    assert "1.08" in page.one("table.list tbody").text, page.one("table.list tbody").text
    forms.shot("products-5-list-ar")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    shots = sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    harness.run(sys.argv[1], lambda page, url: scenario(page, url, shots))
    print("generated forms browser test: passed")


if __name__ == "__main__":
    main()
