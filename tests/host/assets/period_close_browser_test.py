#!/usr/bin/env python3
"""A periodic inventory close through the screens only, in a real browser, in one language: the
opening position approved on its screen (the opening stock against contributed capital, a line
in its grid); with January's stock in place (opening stock, a bill and an invoice entered through
the console), the
month-end count is made on the count screen (its lines a grid of the places to count, the counted
quantity typed in) and posted after a question; then the close of January is created, previewed
(the preview's cost of sales, its empty list of what stops the close, its method and the account
role and side of each planned line, in words of the page's language, show on the record),
reviewed and approved after a question, and the console shows it closed with the ending value;
then January's result is carried to retained earnings: reviewed on screen, then approved with
the digest of what was reviewed; last, a customer's opening that the older books kept as a
journal of its own is adopted on its screen (picked from the list, read, confirmed).

Usage: period_close_browser_test.py <kestrova executable> <en|ar> <screenshot folder>
Exits 77 (skipped) when the browser cannot start. A screenshot of each step is kept in the
screenshot folder for a person to look at; they are not compared.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import front_end_browser_test as harness  # noqa: E402
from front_end_browser_test import By  # noqa: E402


def document(date, quantity, price):
    return {"partyId": 1, "currency": "USD", "issuedAt": date, "paymentType": "credit",
            "items": [{"productId": 1, "quantity": quantity, "unitPrice": price}]}


def legacy_opening_journal(page, console, customer, units):
    """Writes into the workspace file the opening journal an older version of the books kept for
    the customer (receivable against opening balance equity); answers its id."""
    name = next(profile["databaseName"] for profile in console("workspaces.list")["profiles"]
                if profile["active"])
    path = next(os.path.join(folder, name) for folder, _, files in os.walk(page.data_root)
                if name in files)
    database = sqlite3.connect(path, timeout=30)
    try:
        with database:
            entry = database.execute(
                "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
                "effective_at, description) VALUES (?, 'party_opening_balance', ?, "
                "'opening_balance', '2025-12-31', 'Opening balance')",
                ("je-party_opening_balance-%d-opening_balance" % customer, customer)).lastrowid
            for index, (code, direction, party) in enumerate(
                    [("accounts_receivable", "debit", customer), ("opening_balance_equity", "credit", None)]):
                database.execute(
                    "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, party_id, "
                    "line_index, direction, amount_minor, currency, base_amount_minor, base_currency, "
                    "exchange_rate) SELECT ?, ?, id, ?, ?, ?, ?, 'USD', ?, 'USD', 1 FROM accounts "
                    "WHERE code = ?",
                    ("jl-legacy-%d-%d" % (customer, index), entry, party, index, direction, units,
                     units, code))
    finally:
        database.close()
    return entry


def scenario(page, url, language, shots):
    step = [0]

    def shot(name):
        step[0] += 1
        page.driver.save_screenshot(os.path.join(shots, "%02d-%s.png" % (step[0], name)))

    def console(op, args=None):
        answer = harness.call(url, op, args or {})
        assert "ok" in answer, (op, answer)
        return answer["ok"]

    def text_of(key):
        return page.driver.execute_script("return window.Kestrova.t(arguments[0])", key)

    def path(key):
        return page.driver.execute_script("return window.Kestrova.resourcePath(arguments[0])", key)

    def record_id(what):
        page.wait(lambda: page.driver.execute_script("return /\\/\\d+$/.test(location.hash)"), what)
        return int(page.driver.execute_script("return location.hash.split('/').pop()"))

    def action(name, confirm=False):
        page.click(".screen[data-record] .buttons button[data-action='%s']" % name)
        if confirm:
            page.click(".confirm button[data-answer=yes]")

    harness.open_new_workspace(page, url, "Month end")
    if language == "ar":
        page.go("#/settings")
        page.fill("select[name=language]", "ar")
        page.wait(lambda: page.driver.execute_script("return document.documentElement.dir === 'rtl'"), "Arabic")

    # January's stock: 100 in at 10.00, 50 bought at 10.00, 80 sold; 70 left worth 700.00.
    console("vendors.create", {"name": "Ada", "isCustomer": True})
    console("products.create", {"name": "Tea"})
    console("products.add-opening-stock", {"id": 1, "quantity": 100, "unitCost": "10.00",
                                           "effectiveOn": "2026-01-01"})

    # The opening position on its screen, before any ordinary activity: the opening stock's
    # 1,000.00 against contributed capital clears the opening balance account.
    page.go(path("opening-trial-balances") + "/create")
    form = "form[data-op='opening-trial-balances.create']"
    page.fill(form + " input[name=effectiveOn]", "2026-01-01")
    page.fill(form + " input[name=reason]", "Books start here")
    page.fill(form + " input[name=evidenceRef]", "Accounts of 2025")
    page.click(form + " input[name=reviewed]")
    page.click(form + " [data-lines=lines] button[data-action=add-line]")
    row = form + " [data-lines=lines] tr[data-line='0']"
    capital = "رأس المال المدفوع" if language == "ar" else "Contributed capital"
    page.fill(row + " input[name=accountId]", capital)
    option = "//tr[@data-line='0']//button[@role='option'][contains(normalize-space(), '%s')]" % capital
    page.wait(lambda: page.driver.find_elements(By.XPATH, option), "the capital account option")
    page.driver.find_element(By.XPATH, option).click()
    page.fill(row + " input[name=creditMinor]", "1000")
    shot("opening-trial-balance")
    page.click(form + " button[type=submit]")
    record_id("the opening trial balance's record")
    opening = console("opening-trial-balances.get")
    assert opening["lines"][0]["creditMinor"] == 10000000, opening
    shot("opening-trial-balance-approved")

    console("bills.create", {"input": document("2026-01-10", 50, "10.00")})
    console("invoices.create", {"input": document("2026-01-20", 80, "9.00")})

    # The count at the end of January, on its screen.
    page.go(path("inventory-counts") + "/create")
    form = "form[data-op='inventory-counts.create']"
    page.fill(form + " input[name=effectiveOn]", "2026-01-31")
    page.click(form + " button[type=submit]")
    count = record_id("the count's record")
    action("save-lines")
    grid = "form[data-op='inventory-counts.save-lines'] [data-lines=lines]"
    page.wait(lambda: "Tea" in page.one(grid + " tr[data-line='0']").text, "the count line of tea")
    assert page.one(grid + " tr[data-line='0'] td[data-column=expectedQty]").text.strip() == "70"
    page.fill(grid + " tr[data-line='0'] input[name=countedQty]", "70")
    shot("count-lines")
    page.click("form[data-op='inventory-counts.save-lines'] button[type=submit]")
    page.wait(lambda: not page.driver.find_elements(By.CSS_SELECTOR, "form[data-op='inventory-counts.save-lines']"),
              "the saved lines")
    action("post", confirm=True)
    page.wait(lambda: console("inventory-counts.get", {"id": count})["state"] == "posted", "the posted count")
    shot("count-posted")

    # The close of January: created, previewed, reviewed, approved.
    page.go(path("inventory-closes") + "/create")
    form = "form[data-op='inventory-closes.create']"
    page.fill(form + " input[name=startDate]", "2026-01-01")
    page.fill(form + " input[name=endDate]", "2026-01-31")
    page.click(form + " button[type=submit]")
    close = record_id("the close's record")
    action("preview")
    answer = page.one("section.answer[data-answer=preview]")
    page.wait(lambda: "800.00" in answer.text, "the preview's cost of sales of 800.00")
    assert not page.driver.find_elements(By.CSS_SELECTOR, "section.answer [data-value=blockers] li"), \
        "the preview lists something that stops the close"
    expected = console("inventory-closes.preview", {"id": close})
    assert expected["costOfSalesMinor"] == 8000000 and expected["blockers"] == [], expected
    # The method and the account role of every planned line read as words of the page's
    # language, never as their codes.
    method = answer.find_element(By.CSS_SELECTOR, "[data-value=method]").text.strip()
    assert method == text_of("choice.periodic") and method != "periodic", method
    roles = [cell.text.strip() for cell in
             answer.find_elements(By.CSS_SELECTOR, "[data-value=plannedLines] td[data-column=accountRole]")]
    assert roles == [text_of("choice.accountRole." + line["accountRole"]) for line in expected["plannedLines"]], roles
    assert not set(roles) & {line["accountRole"] for line in expected["plannedLines"]}, roles
    directions = [cell.text.strip() for cell in
                  answer.find_elements(By.CSS_SELECTOR, "[data-value=plannedLines] td[data-column=direction]")]
    assert directions == [text_of("choice." + line["direction"]) for line in expected["plannedLines"]], directions
    assert expected["policyRevisionSyncId"] not in answer.text, "the method revision's sync id is shown"
    page.driver.execute_script("arguments[0].scrollIntoView()", answer)
    shot("close-preview")
    action("review")
    page.wait(lambda: console("inventory-closes.get", {"id": close})["state"] == "reviewed", "the reviewed close")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-value=state] [data-status=reviewed], "
                                                                 "[data-value=state] .badge"), "the state badge")
    shot("close-reviewed")
    action("approve", confirm=True)
    page.wait(lambda: console("inventory-closes.get", {"id": close})["state"] == "closed", "the approved close")
    stored = console("inventory-closes.get", {"id": close})
    assert stored["closing_minor"] == 7000000, stored
    page.wait(lambda: "700.00" in page.one("[data-value=closingMinor]").text, "the closing value on the record")
    shot("close-approved")
    page.go(path("inventory-closes"))
    page.one("table.list tbody tr[data-id='%d']" % close)
    shot("close-list")

    # January is now closed for sales.
    refused = harness.call(url, "invoices.create", {"input": document("2026-01-25", 1, "9.00")})
    assert refused.get("error", {}).get("code") == "closed_accounting_period", refused

    # January's result carried to retained earnings: the review first, then its approval.
    page.go(path("fiscal-transfers") + "/create")
    form = "form[data-op='fiscal-transfers.review']"
    page.fill(form + " input[name=startsOn]", "2026-01-01")
    page.fill(form + " input[name=endsOn]", "2026-01-31")
    page.click(form + " button[type=submit]")
    shot("transfer-review-form")
    review = page.one("section.answer[data-answer=review]")
    page.wait(lambda: "720.00" in review.text and "800.00" in review.text,
              "the review's revenue of 720.00 and cost of sales of 800.00")
    expected = console("fiscal-transfers.review", {"startsOn": "2026-01-01", "endsOn": "2026-01-31"})
    # Accounts by number and name; the chart's own codes and the digest stay out of sight.
    assert "chart:" not in review.text and "sales_revenue" not in review.text, review.text
    assert expected["digest"] not in review.text, review.text
    page.driver.execute_script("arguments[0].scrollIntoView()", review)
    shot("transfer-review")
    form = "form[data-op='fiscal-transfers.create']"
    page.fill(form + " input[name=reason]", "January result")
    page.fill(form + " input[name=evidenceRef]", "JAN-2026")
    page.click(form + " input[name=reconciled]")
    page.click(form + " button[type=submit]")
    transfer = record_id("the transfer's record")
    stored = console("fiscal-transfers.get", {"id": transfer})
    assert stored["review_digest"] == expected["digest"], (stored, expected)
    shot("transfer-approved")

    # A customer's opening that the older books kept as a journal of its own is adopted on its
    # screen: picked from the list, what it records read, then confirmed.
    customer = console("customers.create", {"name": "Old customer"})["id"]
    entry = legacy_opening_journal(page, console, customer, 1250000)
    page.go(path("opening-balances"))
    page.click("a[data-action=legacy-openings]")
    row = "tr[data-journal='%d']" % entry
    page.wait(lambda: page.one(row).get_attribute("data-state") == "eligible", "the eligible legacy journal")
    page.click(row + " button[data-action=review-legacy]")
    preview = page.one("section.answer[data-answer=preview-legacy]")
    page.wait(lambda: "125.00" in preview.text and "Old customer" in preview.text, "what adopting records")
    assert preview.find_element(By.CSS_SELECTOR, "[data-value=target]").text.strip() == text_of("choice.customer")
    sides = [cell.text.strip() for cell in preview.find_elements(By.CSS_SELECTOR, "td[data-column=direction]")]
    assert sides == [text_of("choice.debit"), text_of("choice.credit")], sides
    shot("legacy-opening-preview")
    page.click("[data-screen=legacy-openings] button[data-action=adopt-legacy]")
    page.click(".confirm button[data-answer=yes]")
    adopted = record_id("the adopted opening's record")
    document_ = console("opening-balances.get", {"id": adopted})
    assert document_["legacy"] == 1 and document_["status"] == "posted", document_
    assert document_["amount"] == "125.0000" and document_["partyId"] == customer, document_
    shot("legacy-opening-adopted")
    page.go("#/modules/accounting/legacy-openings")
    page.wait(lambda: page.one(row).get_attribute("data-state") == "adopted", "the journal shown adopted")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    language, shots = sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    harness.run(sys.argv[1], lambda page, url: scenario(page, url, language, shots),
                "ar" if language == "ar" else "en-US")
    print("period close browser test (%s): passed" % language)


if __name__ == "__main__":
    main()
