#!/usr/bin/env python3
"""A shop's first day through the screens only, in a real browser, in one language: the business
is set up with USD and EUR; two customers, a vendor and three products with prices and barcodes
are entered; a bill brings stock in; an invoice is made by scanning a barcode (the price comes
from the price list); a cash sale; an invoice with a line discount; a payment received and
allocated to the invoice by its number; a second payment a little short of the rest, settling the
invoice with the difference accepted;
the rent entered as a journal entry through its form; the dashboard's cash balances and low stock
as the console gives them; the profit and loss, the trial balance and the stock report show the
console's figures, and the trial balance leads to an account's lines and on to the invoice; a
conversion into dinars reads at each side's precision; the invoice is printed to a PDF whose text shows its number, lines and total.

Usage: first_day_browser_test.py <kestrova executable> <en|ar> <screenshot folder>
Exits 77 (skipped) when the browser cannot start. A screenshot of each step is kept in the
screenshot folder for a person to look at; they are not compared.
"""
import base64
import decimal
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import front_end_browser_test as harness  # noqa: E402
from front_end_browser_test import By  # noqa: E402

DAY = "2026-03-02"


class Shop:
    def __init__(self, page, url, language, shots):
        self.page, self.url, self.language, self.shots = page, url, language, shots
        self.step = 0

    def shot(self, name):
        self.step += 1
        self.page.driver.save_screenshot(os.path.join(self.shots, "%02d-%s.png" % (self.step, name)))

    def console(self, op, args=None):
        answer = harness.call(self.url, op, args or {})
        assert "ok" in answer, (op, answer)
        return answer["ok"]

    def path(self, key):
        return self.page.driver.execute_script("return window.Kestrova.resourcePath(arguments[0])", key)

    def wait_record(self, what):
        page = self.page
        page.wait(lambda: page.driver.execute_script("return /\\/\\d+$/.test(location.hash)"), what)
        return int(page.driver.execute_script("return location.hash.split('/').pop()"))

    def pick(self, box, name, option_text):
        """Types into a picker and chooses the option showing option_text."""
        page = self.page
        page.fill(box + " input[name='%s']" % name, option_text)
        xpath = "//*[@data-picker='%s']//button[@role='option'][contains(normalize-space(), '%s')]" % (name, option_text)
        page.wait(lambda: page.driver.find_elements(By.XPATH, xpath), "the option " + option_text)
        page.driver.find_element(By.XPATH, xpath).click()

    def create(self, key, values, pickers=None):
        page = self.page
        page.go(self.path(key) + "/create")
        form = "form[data-op='%s.create']" % key
        page.one(form)
        for name, value in values.items():
            page.fill(form + " [name='%s']" % name, value)
        for name, text in (pickers or {}).items():
            self.pick(form, name, text)
        page.click(form + " button[type=submit]")
        return self.wait_record(key + " record")

    # ---- documents ---------------------------------------------------------------------------
    def open_editor(self, key):
        page = self.page
        page.go(self.path(key))
        page.click("a[data-action=new]")
        page.one(".document-editor[data-document=new]")

    def line_product(self, index, text, scan=False):
        page = self.page
        cell = "tr[data-line='%d'] input[name='items.%d.product']" % (index, index)
        page.fill(cell, text)
        if scan:
            page.driver.find_element(By.CSS_SELECTOR, cell).send_keys("\n")
        else:
            xpath = "//tr[@data-line='%d']//button[@role='option'][contains(normalize-space(), '%s')]" % (index, text)
            page.wait(lambda: page.driver.find_elements(By.XPATH, xpath), "product option " + text)
            page.driver.find_element(By.XPATH, xpath).click()
        page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "tr[data-line='%d']" % (index + 1)),
                  "the next empty line after picking a product")

    def line(self, index, quantity=None, price=None):
        if quantity is not None:
            self.page.fill("input[name='items.%d.quantity']" % index, quantity)
        if price is not None:
            self.page.fill("input[name='items.%d.unitPrice']" % index, price)

    def total_shown(self):
        return self.page.one("[data-total=total]").text

    def wait_total(self, expected):
        self.page.wait(lambda: expected in self.total_shown(), "the total %s (shown %s)" % (expected, self.total_shown()))

    def submit(self, key):
        page = self.page
        page.click(".document-actions button[data-action=submit]")
        page.click(".confirm button[data-answer=yes]")
        page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".document-record"), key + " submitted")
        return int(page.driver.execute_script("return location.hash.split('/').pop()"))


def money(minor):
    return "{:,.2f}".format(decimal.Decimal(minor) / 10000)


def scenario(page, url, language, shots):
    shop = Shop(page, url, language, shots)
    harness.open_new_workspace(page, url, "Corner shop")
    shop.shot("workspace")
    if language == "ar":
        page.go("#/settings")
        page.fill("select[name=language]", "ar")
        page.wait(lambda: page.driver.execute_script("return document.documentElement.dir === 'rtl'"), "Arabic")

    # The business: USD with EUR beside it, and its profile.
    page.go("#/settings")
    page.fill("form[data-form=currency] input[name=enabled]", "USD, EUR")
    page.fill("form[data-form=currency] input[name=currency]", "USD")
    page.click("form[data-form=currency] button[type=submit]")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".notice[role=status]"), "currencies saved")
    page.fill("form[data-form=profile] input[name=businessName]", "Corner Shop" if language == "en" else "دكان الزاوية")
    page.fill("form[data-form=profile] input[name=businessPhone]", "+963 11 555 0000")
    page.click("form[data-form=profile] button[type=submit]")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".notice[role=status]"), "profile saved")
    page.driver.refresh()
    page.one(".layout")
    shop.shot("settings")

    # People and products.
    customers = {name: shop.create("customers", {"name": name, "phone": phone})
                 for name, phone in [("Ada", "+963 933 111 111"), ("Basel", "+963 933 222 222")]}
    vendor = shop.create("vendors", {"name": "Tea Traders"})
    shop.shot("vendor")
    products = {}
    for name, barcode, price in [("Green tea", "6290001", "2.5"), ("Black tea", "6290002", "3.25"),
                                 ("Mint", "6290003", "1.08")]:
        products[name] = shop.create("products", {"name": name, "barcode": barcode, "defaultSellingPrice": price})
    page.go(shop.path("products"))
    page.wait(lambda: "1.08" in page.one("table.list tbody").text, "the product list with its prices")
    shop.shot("products")

    # A bill for stock: 10 green tea at 1.20, 20 black tea at 1.50.
    shop.open_editor("bills")
    shop.pick(".document-editor", "partyId", "Tea Traders")
    page.fill("input[name=issuedAt]", DAY)
    shop.line_product(0, "Green tea")
    shop.line(0, "10", "1.20")
    shop.line_product(1, "Black tea")
    shop.line(1, "20", "1.50")
    shop.wait_total("42.00")
    shop.shot("bill-editor")
    bill = shop.submit("bills")
    shop.shot("bill")
    assert shop.console("bills.get", {"id": bill})["total_amount_minor"] == 420000

    # An invoice found by barcode, the price filled from the price list.
    shop.open_editor("invoices")
    shop.pick(".document-editor", "partyId", "Ada")
    page.fill("input[name=issuedAt]", DAY)
    shop.line_product(0, "6290001", scan=True)
    page.wait(lambda: page.one("input[name='items.0.unitPrice']").get_attribute("value") == "2.5",
              "the price of green tea from the price list")
    assert page.one("input[name='items.0.product']").get_attribute("value") == "Green tea"
    shop.line(0, "4")
    page.wait(lambda: page.one("[data-available='0']").text.strip() == "10", "the stock on hand of green tea")
    shop.line_product(1, "6290002", scan=True)
    shop.line(1, "2.5")
    page.fill("input[name=discountAmount]", "1")
    shop.wait_total("17.13")  # 4 x 2.50 + 2.5 x 3.25 = 18.125 -> 18.13, less 1.00
    # A refused quantity is shown next to it, and nothing is saved.
    shop.line(1, "-1")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-refusal=quantity]"), "the refused quantity")
    shop.shot("invoice-refused")
    shop.line(1, "2.5")
    shop.wait_total("17.13")
    shop.shot("invoice-editor")
    invoice = shop.submit("invoices")
    stored = shop.console("invoices.get", {"id": invoice})
    assert stored["total_amount_minor"] == 171300, stored
    number = stored["number"]
    assert number in page.one(".document-record h1").text
    shop.shot("invoice")

    # A cash sale.
    shop.open_editor("invoices")
    page.fill("select[name=paymentType]", "cash")
    page.fill("input[name=issuedAt]", DAY)
    shop.line_product(0, "Mint")
    shop.line(0, "3")
    shop.wait_total("3.24")
    cash_sale = shop.submit("invoices")
    assert shop.console("invoices.get", {"id": cash_sale})["payment_type"] == "cash"
    # Cancelled after a question, then amended: a new draft with the same line, saved and
    # submitted as a sale of 2.
    page.click(".document-actions button[data-action=cancel]")
    page.click(".confirm button[data-answer=yes]")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".document-record [data-status=cancelled]"),
              "the cancelled badge")
    assert shop.console("invoices.get", {"id": cash_sale})["cancelled_at"]
    shop.shot("cash-sale-cancelled")
    page.click(".document-actions button[data-action=amend]")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".document-editor") and
              page.one("input[name='items.0.product']").get_attribute("value") == "Mint", "the amending draft")
    amended = int(page.driver.execute_script("return location.hash.split('/').pop()"))
    shop.line(0, "2")
    shop.wait_total("2.16")
    page.click(".document-actions button[data-action=save-draft]")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".notice[role=status]"), "the saved draft")
    draft = shop.console("invoices.get", {"id": amended})
    assert draft["docstatus"] == 0 and draft["amended_from_id"] == cash_sale, draft
    shop.shot("cash-sale-amending")
    resubmitted = shop.submit("invoices")
    assert shop.console("invoices.get", {"id": resubmitted})["total_amount_minor"] == 21600
    page.go(shop.path("invoices"))
    page.wait(lambda: number in page.one("table.list tbody").text and "Ada" in page.one("table.list tbody").text,
              "the invoice list with numbers, parties and totals")
    assert "17.13" in page.one("table.list tbody").text
    shop.shot("invoices")

    # The invoice printed to a PDF: its number, lines and total are in its text.
    page.go("#/print/invoices/%d" % invoice)
    page.wait(lambda: number in page.one("[data-print-number]").text, "the print view")
    shop.shot("print-view")
    pdf = base64.b64decode(page.driver.print_page())
    pdf_path = os.path.join(shots, "invoice-%s.pdf" % language)
    with open(pdf_path, "wb") as out:
        out.write(pdf)
    if shutil.which("pdftotext"):
        text = subprocess.run(["pdftotext", "-layout", pdf_path, "-"], capture_output=True, text=True,
                              check=True).stdout
        for expected in [number, "Green tea", "Black tea", "17.13", "Corner Shop" if language == "en" else "دكان"]:
            assert expected in text, (expected, text)

    discounted_invoice(shop)
    receive_payment(shop, invoice, number)
    accept_difference(shop, invoice, number)
    enter_journal(shop)

    # The dashboard: this month's figures, the chart of the last 30 days' sales, each money
    # account's balance and the products under their alert level, as the console gives them.
    shop.console("stock-alerts.create", {"productId": products["Green tea"], "thresholdQuantity": 8})
    page.go("#/")
    page.one("[data-screen=dashboard] [data-figure=revenue]")
    page.wait(lambda: len(page.driver.find_elements(By.CSS_SELECTOR, "[data-chart=sales-30-days] .ct-bar")) == 30,
              "the chart's 30 days")
    check_dashboard(shop)
    shop.shot("dashboard")
    check_reports(shop)
    drill_down(shop, invoice, number)
    conversion_precision(shop)

    # A tab whose address expired (the server was started again) says so and what to do.
    page.driver.execute_script("sessionStorage.setItem('kestrova.serve-token', 'expired')")
    page.driver.get(url.split("/?token=")[0] + "/")
    expected = page.driver.execute_script("return window.Kestrova.t('serve.expired')")
    page.wait(lambda: expected in page.text(), "the expired address message")
    assert "403" not in page.text()
    shop.shot("expired-address")


def discounted_invoice(shop):
    """A line discount: 2 black tea at 3.25 less 0.50 is a line of 6.00, whose unit price the
    domain derives (3.00); more than the line is refused and nothing is saved."""
    page = shop.page
    shop.open_editor("invoices")
    shop.pick(".document-editor", "partyId", "Basel")
    page.fill("input[name=issuedAt]", DAY)
    shop.line_product(0, "Black tea")
    shop.line(0, "2")
    shop.wait_total("6.50")
    page.fill("input[name='items.0.discount']", "7")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-refusal=discount]"), "the refused discount")
    page.fill("input[name='items.0.discount']", "0.50")
    shop.wait_total("6.00")
    page.wait(lambda: "6.00" in page.one("[data-line-total='0']").text and
              "3.00" in page.one("[data-net-price='0']").text, "the discounted line and its net unit price")
    shop.shot("invoice-line-discount")
    discounted = shop.submit("invoices")
    stored = shop.console("invoices.get", {"id": discounted})
    assert stored["total_amount_minor"] == 60000, stored
    assert [(i["line_total_minor"], i["unit_price_minor"]) for i in stored["items"]] == [(60000, 30000)], stored
    assert "6.00" in page.one(".document-record").text


def receive_payment(shop, invoice, number):
    """10.00 received from Ada and allocated to the invoice found by its number."""
    page = shop.page
    page.go(shop.path("payments") + "/create")
    page.one(".payment-editor")
    shop.pick(".payment-editor", "partyId", "Ada")
    row = "tr[data-open-document='%s']" % number
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, row), "the invoice among the open documents")
    assert "17.13" in page.one(row + " [data-open]").text
    page.fill("input[name=amount]", "10")
    page.fill("input[name=paidAt]", DAY)
    page.fill(row + " input", "10")
    shop.shot("payment")
    page.click("button[data-action=save-payment]")
    payment = shop.wait_record("the payment's record")
    stored = shop.console("payments.get", {"id": payment})
    assert [(a["targetKind"], a["targetId"], a["allocatedTargetAmountMinor"]) for a in stored["allocations"]] == \
        [("invoice", invoice, 100000)], stored
    page.wait(lambda: "10.00" in page.one("dd[data-value=allocations]").text, "the allocation on the payment's record")
    assert not page.driver.find_elements(By.CSS_SELECTOR, ".error[role=alert]")
    matching = shop.console("payment-matching.list", {"partyId": stored["partyId"], "direction": "inflow"})
    assert [d["openMinor"] for d in matching["documents"] if d["id"] == invoice] == [71300], matching
    shop.shot("payment-record")


def accept_difference(shop, invoice, number):
    """7.10 received on the 7.13 still open: the screen shows the difference the console reviews
    (0.03) and, once accepted, the invoice is settled in full."""
    page = shop.page
    page.go(shop.path("payments") + "/create")
    page.one(".payment-editor")
    shop.pick(".payment-editor", "partyId", "Ada")
    row = "tr[data-open-document='%s']" % number
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, row), "the invoice among the open documents")
    page.fill("input[name=amount]", "7.10")
    page.fill("input[name=paidAt]", DAY)
    page.fill(row + " input", "7.10")
    page.click("button[data-action=review-difference]")
    review = shop.console("payments.review-settlement", {
        "targetKind": "invoice", "targetId": invoice,
        "tenders": [{"amount": "7.10", "currency": "USD", "method": "cash"}]})
    assert review["difference"] == 300, review
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-review=difference]"), "the reviewed difference")
    shown = page.one("[data-review=difference]")
    assert shown.get_attribute("data-difference") == str(review["difference"]), shown.get_attribute("outerHTML")
    assert money(review["difference"]) in page.one("[data-figure=difference]").text, shown.text
    assert number in shown.text, shown.text
    shop.shot("payment-difference")
    page.click("button[data-action=accept-difference]")
    payment = shop.wait_record("the accepted payment's record")
    stored = shop.console("payments.get", {"id": payment})
    assert stored["amountMinor"] == 71000, stored
    assert [(a["targetKind"], a["targetId"], a["allocatedTargetAmountMinor"]) for a in stored["allocations"]] == \
        [("invoice", invoice, 71300)], stored
    matching = shop.console("payment-matching.list", {"partyId": stored["partyId"], "direction": "inflow"})
    assert not [d for d in matching["documents"] if d["kind"] == "invoice" and d["id"] == invoice and d["openMinor"]], matching
    assert not page.driver.find_elements(By.CSS_SELECTOR, ".error[role=alert]")
    shop.shot("payment-difference-record")


def enter_journal(shop):
    """The month's rent, paid by the owner: Dr rent 50.00, Cr contributed capital 50.00, the
    accounts picked by their numbers in the journal entry's form."""
    page = shop.page
    accounts = {a["accountNumber"]: a for a in shop.console("chart-of-accounts.list", {})}
    page.go(shop.path("journal-entries"))
    page.click("a[data-action=new]")
    form = "form[data-op='journal-entries.post']"
    page.one(form)
    page.fill(form + " input[name=effectiveOn]", DAY)
    page.fill(form + " input[name=reason]", "Rent paid by the owner" if shop.language == "en" else "إيجار دفعه المالك")
    page.fill(form + " input[name=evidenceRef]", "R-1")
    page.fill(form + " select[name=currency]", "USD")
    for index, (account, direction) in enumerate([("5302", "debit"), ("3101", "credit")]):
        page.click(form + " button[data-action=add-line]")
        line = form + " tr[data-line='%d']" % index
        page.fill(line + " input[name=accountSyncId]", account)
        page.click(line + " button[data-option='%d']" % accounts[account]["id"])
        page.fill(line + " select[name=direction]", direction)
        page.fill(line + " input[name=amountMinor]", "50")
    page.wait(lambda: accounts["5302"]["names"][shop.language] in
              page.one(form + " tr[data-line='0'] input[name=accountSyncId]").get_attribute("value"),
              "the picked account's name")
    shop.shot("journal-entry-form")
    page.click(form + " button[type=submit]")
    entry = shop.wait_record("the journal entry's record")
    stored = shop.console("journal-entries.get", {"id": entry})
    assert sorted((line["accountId"], line["direction"], line["amountMinor"]) for line in stored["lines"]) == \
        sorted([(accounts["5302"]["id"], "debit", 500000), (accounts["3101"]["id"], "credit", 500000)]), stored
    assert stored["sourceKind"] == "accountant_journal", stored
    # The record reads back its day, reason and each line's account by name.
    lines = "dd[data-value=lines]"
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, lines) and all(
        accounts[number]["names"][shop.language] in page.one(lines).text for number in ("5302", "3101")),
        "the entry's accounts on its record")
    assert ("Rent paid by the owner" if shop.language == "en" else "إيجار دفعه المالك") in page.one("dd[data-value=reason]").text
    assert page.one("dd[data-value=effectiveOn]").text not in ("", "—")
    shop.shot("journal-entry")


def check_dashboard(shop):
    """Each money account's balance and each product under its alert level, as the console
    gives them."""
    page = shop.page
    balances = shop.console("reports.money-account-balances", {})
    assert [a for a in balances["accounts"] if a["balance"] != "0.0000"], balances
    for account in balances["accounts"]:
        row = "[data-dashboard=balances] tr[data-money-account='%d']" % account["id"]
        expected = shown_money(account["balance"]) + " " + account["currency"]
        page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, row) and expected in page.one(row).text,
                  "the balance %s of money account %d" % (expected, account["id"]))
    alerts = shop.console("stock-alerts.list", {"alertingOnly": True})
    assert alerts, "green tea (6 left) is under its alert level of 8"
    for alert in alerts:
        row = "[data-dashboard=low-stock] tr[data-low-stock='%d']" % alert["productId"]
        page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, row), "the low stock of " + alert["productName"])
        assert alert["productName"] in page.one(row).text
        shown = page.one(row + " [data-quantity=balance]").text
        assert decimal.Decimal(shown) == decimal.Decimal(str(alert["balance"])), (shown, alert)
    shown = page.driver.find_elements(By.CSS_SELECTOR, "[data-dashboard=low-stock] tr[data-low-stock]")
    assert len(shown) == len(alerts), [r.text for r in shown]


def drill_down(shop, invoice, number):
    """From the sales row of the trial balance to the account's lines, as the console's general
    ledger gives them, and on to the invoice."""
    page = shop.page
    sales = [a for a in shop.console("chart-of-accounts.list", {}) if a["postingRole"] == "sales_revenue"][0]
    page.go("#/")  # a fresh trial balance, its groups unfolded
    page.one("[data-screen=dashboard]")
    page.go("#/modules/accounting/trial-balance")
    form = "form[data-form=report-filters]"
    page.one(form)
    page.fill(form + " input[name=to]", "2026-03-31")
    page.click(form + " button[type=submit]")
    row = "tr[data-row='account-%d']" % sales["id"]
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, row + " a"), "the sales row")
    page.click(row + " a")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "table[data-report-table=general-ledger]"),
              "the general ledger")
    expected = shop.console("reports.general-ledger", {"accountId": sales["id"], "from": "2026-01-01",
                                                      "to": "2026-03-31"})
    lines = [r for r in expected["rows"] if r["id"].startswith("line-")]
    assert lines, expected

    def shows_all():
        for line in expected["rows"]:
            shown = page.driver.find_elements(By.CSS_SELECTOR, "tr[data-row='%s']" % line["id"])
            if not shown:
                return False
            for column in ("debit", "credit", "balance"):
                value = line["values"].get(column)
                if value not in (None, "") and shown_money(value) not in shown[0].text:
                    return False
        return True
    page.wait(shows_all, "the account's lines with the console's figures")
    assert sales["names"][shop.language] in page.one("[data-filter=accountId] input").get_attribute("value")
    shop.shot("general-ledger")
    line = [r for r in lines if r["values"].get("documentKind") == "invoice" and r["values"].get("documentId") == invoice][0]
    assert line["values"]["reference"] == number, line
    page.click("tr[data-row='%s'] a" % line["id"])
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".document-record") and
              number in page.one(".document-record h1").text, "the invoice from its line")
    shop.shot("general-ledger-invoice")


def conversion_precision(shop):
    """10.00 USD changed into 7.090 Jordanian dinars: each side of the conversion reads at its own
    currency's precision (the dinar has three decimals), not at the business currency's."""
    page = shop.page
    shop.console("workspace.set-enabled-currencies", {"codes": ["USD", "EUR", "JOD"]})
    dinars = shop.console("money-accounts.create", {"name": "Dinar drawer", "kind": "cash", "currency": "JOD"})
    dollars = [a for a in shop.console("money-accounts.list", {}) if a["currency"] == "USD"][0]
    made = shop.console("currency-conversions.create", {
        "fromMoneyAccountId": dollars["id"], "toMoneyAccountId": dinars["id"], "sourceAmountMinor": 100000,
        "destinationAmountMinor": 70900, "destinationRate": "1.4104372", "convertedAt": DAY + "T10:00:00.000Z"})
    page.driver.refresh()
    page.one(".layout")
    page.go(shop.path("currency-conversions"))
    row = "table[data-list='currency-conversions'] tr[data-id='%d']" % made["id"]
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, row), "the conversion in the list")
    cells = [cell.text for cell in page.driver.find_elements(By.CSS_SELECTOR, row + " td")]
    assert "10.00" in cells and "7.090" in cells and "JOD" in cells, cells
    page.go(shop.path("currency-conversions") + "/%d" % made["id"])
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "dd[data-value=destinationAmountMinor]"), "the record")
    assert page.one("dd[data-value=destinationAmountMinor]").text == "7.090", page.one("dl.detail").text
    assert page.one("dd[data-value=sourceAmountMinor]").text == "10.00", page.one("dl.detail").text
    shop.shot("conversion")


def shown_money(text):
    value = decimal.Decimal(text).quantize(decimal.Decimal("0.01"), rounding=decimal.ROUND_HALF_UP)
    return "{:,.2f}".format(value)


def check_reports(shop):
    """The profit and loss, the trial balance and the stock report show the console's figures."""
    page = shop.page
    for key, path in [("profit-and-loss", "#/modules/accounting/profit-and-loss"),
                      ("trial-balance", "#/modules/accounting/trial-balance"),
                      ("inventory-stock", "#/modules/stock/inventory-stock")]:
        page.go(path)
        form = "form[data-form=report-filters]"
        page.one(form)
        page.fill(form + " input[name=from]", "2026-03-01")
        page.fill(form + " input[name=to]", "2026-03-31")
        page.click(form + " button[type=submit]")
        expected = shop.console("reports." + key, {"from": "2026-03-01", "to": "2026-03-31", "locale": shop.language})
        assert expected["rows"], (key, expected)
        money_columns = [c["key"] for c in expected["columns"] if c["money"]]

        def shows_all():
            for row in expected["rows"]:
                shown = page.driver.find_elements(By.CSS_SELECTOR, "tr[data-row='%s']" % row["id"])
                if not shown:
                    return False
                text = shown[0].text
                for column in money_columns:
                    value = row["values"].get(column)
                    if value not in (None, "") and shown_money(value) not in text:
                        return False
                if row["values"].get("label") and row["values"]["label"] not in text:
                    return False
            return True
        page.wait(shows_all, "the %s report with the console's figures" % key)
        shop.shot("report-" + key)
    # The trial balance's tree folds: a group row hides the rows under it.
    page.go("#/modules/accounting/trial-balance")
    toggle = page.one("button.tree-toggle")
    before = len(page.driver.find_elements(By.CSS_SELECTOR, "table.report-table tbody tr"))
    toggle.click()
    page.wait(lambda: len(page.driver.find_elements(By.CSS_SELECTOR, "table.report-table tbody tr")) < before,
              "a collapsed group")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    language, shots = sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    harness.run(sys.argv[1], lambda page, url: scenario(page, url, language, shots),
                "ar" if language == "ar" else "en-US")
    print("first day browser test (%s): passed" % language)


if __name__ == "__main__":
    main()
