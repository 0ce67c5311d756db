#!/usr/bin/env python3
"""The front end in a real browser: kestrova serve on a temporary data folder, headless Chromium
through Selenium. Creates a workspace, switches to Arabic (the page turns right to left), sets the
currency, adds an exchange rate through its form, finds it by search, and sees a refused
operation's text on the screen.

Usage: front_end_browser_test.py <kestrova executable>
Exits 77 (skipped, with the reason printed) when the browser cannot start. The browser is kept to
127.0.0.1: every other host name resolves to nothing and no proxy is used.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def skip(reason):
    print("SKIPPED: the browser test did not run: " + reason, flush=True)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:
    skip("selenium is not installed (%s)" % error)


def start_server(kestrova, root, extra_env=None):
    env = dict(os.environ)
    env.update(XDG_DATA_HOME=os.path.join(root, "data"), XDG_STATE_HOME=os.path.join(root, "state"),
               KESTROVA_SECURE_STORAGE="file", LANG="en_US.UTF-8")
    env.update(extra_env or {})
    env.pop("LC_ALL", None)
    server = subprocess.Popen([kestrova, "serve"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env, text=True)
    line = server.stdout.readline()
    if "http://127.0.0.1:" not in line:
        server.kill()
        raise SystemExit("kestrova serve did not print its address: %r %s" % (line, server.stderr.read()))
    url = line[line.index("http://"):].strip()
    return server, url


def start_browser(root, language="en-US"):
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    browser = shutil.which("chromium") or "/usr/bin/chromium"
    if not os.path.exists(driver_path) or not os.path.exists(browser):
        skip("chromium or chromedriver is missing")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-default-apps", "--metrics-recording-only",
                     "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                     "--window-size=1280,900", "--lang=" + language,
                     "--user-data-dir=" + os.path.join(root, "browser")]:
        options.add_argument(argument)
    try:
        return webdriver.Chrome(service=Service(driver_path), options=options)
    except WebDriverException as error:
        skip("headless Chromium did not start (%s)" % str(error).strip().splitlines()[0])


class Page:
    def __init__(self, driver):
        self.driver = driver

    def wait(self, condition, what, timeout=20):
        try:
            return WebDriverWait(self.driver, timeout).until(lambda d: condition())
        except TimeoutException:
            raise AssertionError("timed out waiting for " + what + "\npage text:\n" +
                                 self.driver.find_element(By.TAG_NAME, "body").text[:2000])

    def one(self, css):
        return self.wait(lambda: (self.driver.find_elements(By.CSS_SELECTOR, css) or [None])[0], css)

    def go(self, hash_):
        self.driver.execute_script("location.hash = arguments[0]", hash_)

    # Sets an input the way typing does (Preact listens to input events), whatever its type.
    def fill(self, css, value):
        element = self.one(css)
        self.driver.execute_script(
            "const e = arguments[0];"
            "const proto = e.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;"
            "Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, arguments[1]);"
            "e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true}));",
            element, value)

    def click(self, css):
        self.one(css).click()

    def text(self):
        return self.driver.find_element(By.TAG_NAME, "body").text


def call(url, op, args):
    """The same operation straight through the server, as the page calls it."""
    base, token = url.split("/?token=")
    request = urllib.request.Request(base + "/api/call", method="POST",
                                     data=json.dumps({"op": op, "args": args}).encode(),
                                     headers={"Content-Type": "application/json",
                                              "X-Kestrova-Token": token})
    with urllib.request.urlopen(request, timeout=30) as response:
        return json.load(response)


def shown_screen(page):
    """The screen the content area shows: (data-screen or data-resource, text), or None."""
    return page.driver.execute_script(
        "const s = document.querySelector('main.content > .screen');"
        "return s && [s.dataset.screen || 'resource:' + s.dataset.resource, s.innerText];")


def check_routes(page):
    """Every address of the route tree shows a screen: its own, "not available yet", or "page not
    found"; never a blank page. Run on a set-up workspace, in English."""
    routes = [
        ("#/", "dashboard", None),
        ("#/workspaces", "workspaces", None),
        ("#/modules/stock", "module", "Products"),
        ("#/modules/stock/products", "resource:products", None),
        ("#/modules/stock/products/create", "resource:products", None),
        ("#/modules/stock/transfers", "resource:inventory-transfers", None),
        ("#/modules/accounting/chart-of-accounts", "chart", None),
        ("#/modules/settings/general", "settings", None),
        ("#/modules/pos/sell", "sell", None),
        ("#/modules/pos/registers", "resource:pos-registers", None),
        ("#/modules/pos/receipts", "unavailable", "This screen is not available yet."),
        ("#/modules/accounting/trial-balance", "report", "Trial balance"),
        ("#/modules/accounting/general-ledger", "report", "General ledger"),
        ("#/modules/stock/stock-alerts", "resource:stock-alerts", None),
        ("#/modules/stock/barcodes", "unavailable", "This screen is not available yet."),
        ("#/settings/help/getting-started", "unavailable", "This screen is not available yet."),
        ("#/onboarding", "unavailable", "This screen is not available yet."),
        ("#/nowhere", "not-found", "There is no page at this address."),
        ("#/modules/nowhere", "not-found", None),
        ("#/modules/stock/nowhere", "not-found", None),
        ("#/modules/pos/receipts/1", "unavailable", None),
        ("#/modules/pos/sell/1", "not-found", None),
        ("#/modules/accounting/chart-of-accounts/1", "not-found", None),
    ]
    for hash_, screen, text in routes:
        page.go(hash_)
        page.wait(lambda: (shown_screen(page) or [None])[0] == screen, "%s to show %s" % (hash_, screen))
        if text:
            assert text in shown_screen(page)[1], (hash_, shown_screen(page))
    # The workspace home carries a tile per module beside the workspaces.
    page.go("#/")
    page.one("[data-screen=modules] a.tile[data-module=pos]")

    # Every tile of every module's home leads to a screen.
    modules = [element.get_attribute("data-module") for element in
               page.driver.find_elements(By.CSS_SELECTOR, "nav.sidebar a.module-title")]
    assert {"accounting", "stock", "sales", "pos", "purchase", "treasury", "settings"} <= set(modules), modules
    for module in modules:
        page.go("#/modules/" + module)
        page.wait(lambda: (shown_screen(page) or [None])[0] == "module", module + "'s home")
        tiles = [tile.get_attribute("href").split("#", 1)[1] for tile in
                 page.driver.find_elements(By.CSS_SELECTOR, "[data-screen=module] a.tile")]
        assert tiles, module
        for tile in tiles:
            page.go("#" + tile)
            page.wait(lambda: (shown_screen(page) or [None])[0] not in (None, "module", "not-found"),
                      tile + " to show its screen")


def open_new_workspace(page, url, label):
    """Opens the page, then creates, opens and sets up a workspace through the workspace screen."""
    page.driver.get(url)
    page.one(".layout")
    page.wait(lambda: "token=" not in page.driver.current_url, "the token to leave the address bar")
    page.fill("form[data-form=new-workspace] input[name=label]", label)
    page.click("form[data-form=new-workspace] button[type=submit]")
    row = "//tr[td[contains(@class,'label')][normalize-space()='%s']]" % label
    page.wait(lambda: page.driver.find_elements(By.XPATH, row), "the new workspace's row")
    page.driver.find_element(By.XPATH, row + "//button[@data-action='switch']").click()
    page.wait(lambda: "active" in page.driver.find_element(By.XPATH, row).get_attribute("class"),
              "the new workspace to become active")
    page.driver.find_element(By.XPATH, row + "//button[@data-action='activate']").click()
    page.wait(lambda: not page.driver.find_elements(By.XPATH, row + "//button[@data-action='activate']"),
              "the workspace to be set up")


def scenario(page, url):
    open_new_workspace(page, url, "Corner shop")

    check_routes(page)

    # Arabic: the whole page runs right to left, and stays so after a reload.
    page.go("#/settings")
    page.fill("select[name=language]", "ar")
    page.wait(lambda: page.driver.execute_script(
        "return document.documentElement.dir === 'rtl' && document.body.dir === 'rtl'"
        " && document.documentElement.lang === 'ar'"), "the page to turn right to left")
    assert "الإعدادات" in page.text(), "the settings screen is not in Arabic"
    direction = page.driver.execute_script("return getComputedStyle(document.querySelector('.layout')).direction")
    assert direction == "rtl", direction

    # The currency.
    page.fill("form[data-form=currency] input[name=enabled]", "EUR, USD")
    page.fill("form[data-form=currency] input[name=currency]", "EUR")
    page.click("form[data-form=currency] button[type=submit]")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".notice[role=status]"), "the save notice")
    page.driver.refresh()
    page.go("#/settings")
    page.wait(lambda: page.driver.execute_script(
        "const e = document.querySelector('form[data-form=currency] input[name=currency]');"
        "return e && e.value === 'EUR'"), "the stored currency after a reload")
    assert page.driver.execute_script("return document.documentElement.dir") == "rtl"

    # An exchange rate through its form, then found by search in the list.
    page.go("#/modules/treasury/exchange-rates/create")
    form = "form[data-op='exchange-rates.create']"
    page.fill(form + " input[name=rateDate]", "2026-03-01")
    page.fill(form + " select[name=fromCurrency]", "USD")
    page.fill(form + " select[name=toCurrency]", "EUR")
    page.fill(form + " input[name=rate]", "0.92")
    page.click(form + " button[type=submit]")
    page.wait(lambda: page.driver.execute_script("return /^#\\/modules\\/treasury\\/exchange-rates\\/\\d+$/.test(location.hash)"),
              "the new rate's page")
    page.go("#/modules/treasury/exchange-rates")
    page.fill("input[name=search]", "USD")
    page.click("form.toolbar button[type=submit]")
    page.wait(lambda: any("0.92" in row.text and "USD" in row.text
                          for row in page.driver.find_elements(By.CSS_SELECTOR, "table.list tbody tr")),
              "the rate in the searched list")
    page.fill("input[name=search]", "GBP")
    page.click("form.toolbar button[type=submit]")
    page.wait(lambda: not page.driver.find_elements(By.CSS_SELECTOR, "table.list tbody tr"),
              "an empty list for another currency")

    # A refused operation: its own text is on the screen, in the page's language.
    refused = {"rateDate": "2026-03-02", "fromCurrency": "EUR", "toCurrency": "EUR", "rate": 1}
    expected = call(url, "exchange-rates.create", refused)
    assert "error" in expected, expected
    page.go("#/modules/treasury/exchange-rates/create")
    for name, value in refused.items():
        page.fill(form + " [name=%s]" % name, str(value))
    page.click(form + " button[type=submit]")
    shown = page.one(form + " .error[role=alert]").text
    assert shown == expected["error"]["message"], (shown, expected)
    # The page is in Arabic, and so is the refusal.
    assert shown == "يجب أن تختلف عملتا سعر الصرف.", shown
    # A host printing error that came back as its bare code reads as the catalogue's text of it.
    with open(os.path.join(os.path.dirname(__file__), "../../../host/assets/web/texts/ar.json"), encoding="utf-8") as texts:
        timeout_text = json.load(texts)["printerError.queue_timeout"]
    for error in ("printing.queue_timeout", {"message": "printing.queue_timeout"}, {"code": "printing.queue_timeout"}):
        assert page.driver.execute_script("return Kestrova.errorText(arguments[0])", error) == timeout_text, error


def run(kestrova, scenario_of, language="en-US"):
    """Runs scenario_of(page, url) against kestrova serve on a temporary data folder in headless
    Chromium; the server must end cleanly."""
    root = tempfile.mkdtemp(prefix="kestrova-browser-")
    server = driver = None
    try:
        server, url = start_server(kestrova, root)
        driver = start_browser(root, language)
        page = Page(driver)
        # Where the server keeps its data, for a scenario that must place a file beside it.
        page.data_root = root
        scenario_of(page, url)
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.terminate()
            try:
                status = server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                server.kill()
                status = "killed"
            if status != 0:
                print("kestrova serve ended with %s: %s" % (status, server.stderr.read()), file=sys.stderr)
                sys.exit(1)
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    run(sys.argv[1], scenario)
    print("front end browser test: passed")


if __name__ == "__main__":
    main()
