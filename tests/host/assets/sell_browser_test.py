#!/usr/bin/env python3
"""A sale at the till through the sell screen, in a real browser, in one language.

sale: the business and a register are set up through the console (the register's printer is a
queue of a private CUPS scheduler that prints to a file); the session opens with 100.00 counted;
three products are entered as a scanner does (the barcode's keys and Enter, into whatever has the
focus); one quantity is changed; 50.00 cash pays the 43.75 total and the screen shows 6.25 change;
the receipt reaches the queue (its PDF and a PNG of it are kept); with categories turned on the
till's tiles show each category's products; one cake of the sale is returned through the returns
screen by its receipt's reference (5.00 refunded in cash); the session closes 0.75 short;
the console's figures (expected cash, difference, the sale's total) are what the screen showed.

crash: the same sale, with kestrova serve killed (SIGKILL) right after the checkout left the page
and its answer held back; after a restart on the same address the screen shows the sale as
completed (or settles the one prepared attempt with the same key), and the console counts exactly
one sale and one sale's worth of stock taken.

unsent: as crash, but the checkout's execute never leaves the page before the kill: after the
restart the screen shows the sale as not completed, and completing it uses the same key.

foreign: the same till with a euro drawer and EUR→USD 1.10 on file for the day: the 43.75 total
is paid with 50.00 EUR, the screen shows 39.77 EUR due and 10.23 EUR change, as the sale records
it; then a 5.00 cake paid with 4.54 EUR (worth 4.99) is sold once the offered difference is
accepted.

Usage: sell_browser_test.py <kestrova executable> <en|ar> <sale|crash|unsent|foreign> <screenshot folder>
Exits 77 (skipped) when the browser cannot start. Screenshots of every step stay in the folder.
"""
import datetime
import decimal
import glob
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import front_end_browser_test as harness  # noqa: E402
from front_end_browser_test import By  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

CASH = "seed-money-account-cash-usd"
PRODUCTS = [("Tea", "6290001", "3.75"), ("Coffee", "6290002", "20.00"), ("Cake", "6290003", "5.00")]
CUPSD, LPADMIN = "/usr/sbin/cupsd", "/usr/sbin/lpadmin"

ROLL_PPD = (
    '*PPD-Adobe: "4.3"\n*FormatVersion: "4.3"\n*FileVersion: "1.0"\n*LanguageVersion: English\n'
    '*LanguageEncoding: ISOLatin1\n*PCFileName: "TEST.PPD"\n*Manufacturer: "Test"\n*Product: "(Test Roll)"\n'
    '*ModelName: "Test Roll"\n*ShortNickName: "Test Roll"\n*NickName: "Test Roll"\n*PSVersion: "(3010.000) 0"\n'
    '*LanguageLevel: "3"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: "1"\n'
    '*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n*cupsVersion: 2.4\n'
    '*cupsFilter: "application/vnd.cups-pdf 0 -"\n*HWMargins: 0 0 0 0\n'
    '*VariablePaperSize: True\n*MaxMediaWidth: 1000\n*MaxMediaHeight: 10000\n'
    '*NonUIOrderDependency: 100 AnySetup *CustomPageSize\n'
    '*CustomPageSize True: "pop pop pop <</PageSize [5 -2 roll]>>setpagedevice"\n'
    '*ParamCustomPageSize Width: 1 points 36 1000\n*ParamCustomPageSize Height: 2 points 36 10000\n'
    '*ParamCustomPageSize WidthOffset: 3 points 0 0\n*ParamCustomPageSize HeightOffset: 4 points 0 0\n'
    '*ParamCustomPageSize Orientation: 5 int 0 0\n'
    '*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n'
    '*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"\n*CloseUI: *PageSize\n*OpenUI *PageRegion: PickOne\n'
    '*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n'
    '*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"\n*CloseUI: *PageRegion\n'
    '*DefaultImageableArea: A4\n*ImageableArea A4/A4: "0 0 595 842"\n*DefaultPaperDimension: A4\n'
    '*PaperDimension A4/A4: "595 842"\n*DefaultFont: Courier\n*Font Courier: Standard "(002.004S)" Standard ROM\n')


class PrivateCups:
    """A CUPS scheduler of the test's own (configuration, spool and socket in its folder) with one
    queue whose device is a file there; CUPS_SERVER points at it for the processes started after."""

    def __init__(self, root):
        self.root = os.path.join(root, "cups")
        self.process = None

    def start(self):
        if not os.path.exists(CUPSD) or not os.path.exists(LPADMIN):
            return "CUPS is not installed"
        if os.geteuid() != 0:
            return "a private CUPS scheduler needs root here"
        for sub in ["conf/ppd", "spool/tmp", "cache", "state", "log", "run", "out"]:
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        os.chmod(os.path.dirname(self.root), 0o755)
        os.chmod(self.root, 0o755)
        for sub in ["spool", "spool/tmp", "cache", "state", "log", "run", "out"]:
            os.chmod(os.path.join(self.root, sub), 0o777)
        self.socket = os.path.join(self.root, "run", "cups.sock")
        r = self.root
        with open(os.path.join(r, "conf", "cups-files.conf"), "w") as out:
            out.write("FileDevice Yes\nRequestRoot %s/spool\nTempDir %s/spool/tmp\nCacheDir %s/cache\n"
                      "StateDir %s/state\nErrorLog %s/log/error_log\nAccessLog %s/log/access_log\n"
                      "PageLog %s/log/page_log\nServerRoot %s/conf\nSandboxing Relaxed\n" % ((r,) * 8))
        with open(os.path.join(r, "conf", "cupsd.conf"), "w") as out:
            out.write("Listen %s\nLogLevel info\nBrowsing Off\nDefaultAuthType None\n<Location />\n"
                      "  Order allow,deny\n  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n"
                      "    Order deny,allow\n  </Limit>\n</Policy>\n" % self.socket)
        self.process = subprocess.Popen([CUPSD, "-f", "-c", os.path.join(r, "conf", "cupsd.conf"),
                                         "-s", os.path.join(r, "conf", "cups-files.conf")])
        for _ in range(200):
            if os.path.exists(self.socket):
                break
            time.sleep(0.05)
        if not os.path.exists(self.socket):
            return "the private CUPS scheduler did not start"
        os.environ["CUPS_SERVER"] = self.socket
        return ""

    def add_queue(self, name):
        ppd = os.path.join(self.root, name + ".ppd")
        with open(ppd, "w") as out:
            out.write(ROLL_PPD)
        subprocess.run([LPADMIN, "-p", name, "-E", "-v", "file://" + self.output(name), "-P", ppd],
                       check=True, capture_output=True)

    def output(self, name):
        return os.path.join(self.root, "out", name + ".out")

    def wait_printed(self, name, what, timeout=60, different_from=None):
        """The queue's device file once a job has finished writing a whole PDF to it (another than
        different_from, when given)."""
        path = self.output(name)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if os.path.exists(path):
                with open(path, "rb") as data:
                    content = data.read()
                if content.startswith(b"%PDF") and b"%%EOF" in content[-64:] and content != different_from:
                    return content
            time.sleep(0.2)
        raise AssertionError("timed out waiting for " + what)

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=30)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_serve(kestrova, root, port):
    env = dict(os.environ)
    env.update(XDG_DATA_HOME=os.path.join(root, "data"), XDG_STATE_HOME=os.path.join(root, "state"),
               KESTROVA_SECURE_STORAGE="file", LANG="en_US.UTF-8")
    env.pop("LC_ALL", None)
    for _ in range(50):
        server = subprocess.Popen([kestrova, "serve", "--port", str(port)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env, text=True)
        line = server.stdout.readline()
        if "http://127.0.0.1:" in line:
            return server, line[line.index("http://"):].strip()
        server.kill()
        server.wait()
        time.sleep(0.2)  # the address of a killed server can take a moment to come free
    raise SystemExit("kestrova serve did not start on port %d: %s" % (port, server.stderr.read()))


def keep_picture(pdf, shots, name):
    """A printed PDF kept in the screenshot folder, with a PNG of it where poppler is installed."""
    path = os.path.join(shots, name + ".pdf")
    with open(path, "wb") as out:
        out.write(pdf)
    if shutil.which("pdftoppm"):
        subprocess.run(["pdftoppm", "-png", "-r", "150", "-singlefile", path, os.path.join(shots, name)], check=True)


def shown(minor):
    return "{:,.2f}".format(decimal.Decimal(minor) / 10000)


class Till:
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

    def keys(self, *keys):
        """Keys typed into whatever has the focus, as a scanner or a keyboard types them."""
        ActionChains(self.page.driver).send_keys(*keys).perform()

    def focused(self):
        return self.page.driver.execute_script("return document.activeElement && document.activeElement.name")

    def text_of(self, css):
        return self.page.one(css).text.strip()

    def wait_text(self, css, expected, what):
        page = self.page
        page.wait(lambda: any(e.text.strip() == expected for e in page.driver.find_elements(By.CSS_SELECTOR, css)),
                  "%s to show %s (shown: %s)" % (what, expected,
                                                  [e.text for e in page.driver.find_elements(By.CSS_SELECTOR, css)]))

    def lines(self):
        return self.page.driver.find_elements(By.CSS_SELECTOR, "[data-lines=cart] tbody tr")


def set_up(till, more_accounts=None):
    """The business, its products with stock and the register with its printer, through the console;
    more_accounts(till), when given, adds payment accounts of its own to the register."""
    page = till.page
    harness.open_new_workspace(page, till.url, "Corner shop")
    if till.language == "ar":
        page.go("#/settings")
        page.fill("select[name=language]", "ar")
        page.wait(lambda: page.driver.execute_script("return document.documentElement.dir === 'rtl'"), "Arabic")
    till.console("workspace.set-profile", {"businessName": "Corner Shop" if till.language == "en" else "دكان الزاوية",
                                           "businessAddress": "", "businessPhone": "+963 11 555 0000"})
    # Tea and coffee are drinks; the cake has no category.
    drinks = till.console("categories.create", {"name": "Drinks" if till.language == "en" else "مشروبات"})
    for name, barcode, price in PRODUCTS:
        category = {"categoryId": drinks["id"]} if name != "Cake" else {}
        product = till.console("products.create", dict({"name": name, "barcode": barcode, "defaultSellingPrice": price,
                                                        "sellingUnitId": 1}, **category))
        till.console("products.add-opening-stock", {"id": product["id"], "quantity": 20, "unitCost": "1.00",
                                                    "effectiveOn": "2026-01-01"})
    cake = till.console("products.by-barcode", {"barcode": PRODUCTS[2][1]})
    wholesale = till.console("price-lists.create", {"names": {"en": "Wholesale", "ar": "الجملة"}, "currency": "USD",
                                                    "prices": ["%d:4.00" % cake["id"]]})
    till.wholesale = wholesale["syncId"]
    accounts = [{"moneyAccountId": 1}] + (more_accounts(till) if more_accounts else [])
    register = till.console("pos-registers.create", {"name": "Front till", "locationId": 1, "defaultCurrency": "USD",
                                                     "cashAccounts": accounts, "priceListId": 1,
                                                     "additionalPriceLists": [{"priceListId": wholesale["id"]}]})
    till.console("printers.configure", {"register": register["syncId"], "configuration": {
        "schemaVersion": 1, "adapter": "os-queue", "printerId": "Till", "revision": "r1", "autoPrint": True,
        "paper": {"widthMm": 80, "dpi": 203, "printableWidthMm": 72, "leftMm": 4, "topMm": 3, "bottomMm": 5}}})
    return register


def open_session(till):
    page = till.page
    page.go("#/modules/pos/sell")
    page.one("[data-sell=open-session]")
    till.shot("open-session")
    page.fill("input[name='opening.%s']" % CASH, "100.00")
    till.shot("opening-cash")
    page.click("button[data-action=open-session]")
    page.one("[data-sell=cart]")
    page.wait(lambda: till.focused() == "barcode", "the barcode field to have the focus")
    session = till.console("pos-sessions.active")
    opening = [line for line in session["openingCash"] if line["money_account_sync_id"] == CASH]
    assert opening[0]["amount_minor"] == 1000000, session
    till.shot("session-open")
    return session


def ring_up(till):
    """Three products scanned, the first one's quantity set to 5, and the payment typed: 50.00 cash."""
    page = till.page
    for count, (name, barcode, _) in enumerate(PRODUCTS, start=1):
        assert till.focused() == "barcode", till.focused()
        till.keys(barcode, Keys.ENTER)
        page.wait(lambda: len(till.lines()) == count and name in till.lines()[-1].text, "the line of " + name)
    till.shot("scanned")
    quantity = page.one("[data-lines=cart] tbody tr:first-child input.quantity")
    quantity.click()
    quantity.send_keys(Keys.CONTROL, "a")
    quantity.send_keys("5", Keys.ENTER)
    till.wait_text("[data-total=total]", "43.75", "the cart total")
    page.wait(lambda: till.focused() == "barcode", "the focus back on the barcode field")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-stock]"), "the stock on the lines")
    assert "18.75" in till.lines()[0].text, till.lines()[0].text
    till.shot("quantity-changed")
    till.keys(Keys.F9)
    page.one("[data-sell=payment]")
    till.wait_text("[data-sell=payment] [data-due]", "43.75", "the amount due")
    page.wait(lambda: (till.focused() or "").startswith("tender."), "the focus on a tender")
    if till.focused() != "tender." + CASH:  # the till's other accounts may come first
        page.click("input[name='tender.%s']" % CASH)
    till.keys("50")
    till.wait_text("[data-change]", "6.25", "the change")
    till.wait_text("[data-remaining]", "0.00", "nothing left to pay")
    till.shot("payment")


def kept_on_failure(scenario):
    """Runs scenario(till); a failure keeps the screen's picture and its alerts."""
    def run(till):
        try:
            scenario(till)
        except Exception:
            till.shot("failure")
            alerts = [e.text for e in till.page.driver.find_elements(By.CSS_SELECTOR, "main .error[role=alert]")]
            print("alerts on the screen: %s" % alerts, file=sys.stderr)
            raise
    return run


def run_here(kestrova, root, language, scenario_of):
    """As harness.run, on the test's own data folder (root), so that a scenario can reach the
    workspace file."""
    server, url = harness.start_server(kestrova, root)
    driver = None
    try:
        driver = harness.start_browser(root, "ar" if language == "ar" else "en-US")
        scenario_of(harness.Page(driver), url)
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        try:
            status = server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            status = "killed"
        if status != 0:
            print("kestrova serve ended with %s: %s" % (status, server.stderr.read()), file=sys.stderr)
            sys.exit(1)


def workspace_file(till, root):
    """The active workspace's database file under the data folder."""
    profile = [p for p in till.console("workspaces.list")["profiles"] if p["active"]][0]
    found = glob.glob(os.path.join(root, "data", "*", profile["databaseName"]))
    assert len(found) == 1, found
    return found[0]


def turn_categories_on(till, root):
    """The till's category tiles are a stored setting that no console operation changes yet: it is
    set in the workspace file, as the domain tests set it."""
    with sqlite3.connect(workspace_file(till, root), timeout=30) as database:
        database.execute("UPDATE app_settings SET pos_categories_enabled = 1 WHERE id = 1")


def scenario_sale(page, url, language, shots, cups, root):
    kept_on_failure(lambda till: sale(till, cups, root))(Till(page, url, language, shots))


def browse_categories(till, root):
    """With categories on, the tiles show all products, the drinks and the uncategorised ones; a
    tile shows its category's products, and a found product's tile adds it."""
    page = till.page
    assert not page.driver.find_elements(By.CSS_SELECTOR, "[data-categories]"), "no tiles while categories are off"
    turn_categories_on(till, root)
    till.keys(PRODUCTS[1][1], Keys.ENTER)  # any cart answer brings the tiles
    page.wait(lambda: len(till.lines()) == 1, "the coffee's line")
    page.wait(lambda: len(page.driver.find_elements(By.CSS_SELECTOR, "[data-categories] button.tile")) == 3,
              "the three category tiles")
    tiles = page.driver.find_elements(By.CSS_SELECTOR, "[data-categories] button.tile")
    names = [tile.text.strip() for tile in tiles]
    expected = (["All products", "Drinks", "Uncategorised"] if till.language == "en"
                else ["كل المنتجات", "مشروبات", "بلا فئة"])
    assert names == expected, names
    def found():  # the names on the found products' tiles, read at once (the list redraws)
        return sorted(page.driver.execute_script(
            "return [...document.querySelectorAll('[data-found] button.tile span')].map((e) => e.textContent.trim())"))

    for index, products in [(1, ["Coffee", "Tea"]), (2, ["Cake"]), (0, ["Cake", "Coffee", "Tea"])]:
        page.driver.find_elements(By.CSS_SELECTOR, "[data-categories] button.tile")[index].click()
        page.wait(lambda: found() == products, "the products of the tile %s" % names[index])
    till.shot("category-tiles")
    page.driver.find_elements(By.CSS_SELECTOR, "[data-categories] button.tile")[2].click()
    page.wait(lambda: found() == ["Cake"], "the uncategorised cake")
    page.click("[data-found] button.tile")
    page.wait(lambda: len(till.lines()) == 2 and "Cake" in till.lines()[-1].text, "the cake picked from its tile")
    # The cart is still on the wholesale list: the tile priced the cake with it.
    cart = till.console("pos-carts.load")
    assert [line["unitPriceMinor"] for line in cart["cart"]["content"]["lines"]] == [200000, 40000], cart
    for _ in range(2):
        count = len(till.lines())
        page.click("[data-lines=cart] button[data-action=remove-line]")
        page.wait(lambda: len(till.lines()) == count - 1, "a line removed")


def return_one_cake(till, reference):
    """One cake of the first sale comes back: the receipt's reference scanned into the returns
    screen, the cake's quantity picked, the refund of 5.00 in cash made; then back to the sale."""
    page = till.page
    cake = till.console("products.by-barcode", {"barcode": PRODUCTS[2][1]})
    sold = till.console("pos-returns.sale", {"reference": reference})["sale"]
    line = [line for line in sold["lines"] if line["productSyncId"] == cake["syncId"]][0]["lineId"]
    page.go("#/modules/pos/returns")
    page.one("input[name=reference]")
    page.driver.execute_script("document.activeElement && document.activeElement.blur()")
    till.keys(reference, Keys.ENTER)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-sale='%s'] tr[data-line='%s']" % (reference, line)),
              "the sale's lines on the returns screen")
    page.fill("input[name='return.%s']" % line, "1")
    till.keys(Keys.F4)
    till.wait_text("[data-plan] [data-refund-total]", "5.00 USD", "the refund of one cake")
    till.shot("return-plan")
    till.keys(Keys.F9)
    page.one("[data-returned]")
    till.shot("returned")
    allowance = till.console("pos-returns.sale", {"reference": reference})["allowance"]
    assert allowance["lines"][line]["quantity"] == 1 and allowance["totalMinor"] == 50000, allowance
    page.go("#/modules/pos/sell")
    page.one("[data-sell=cart]")
    page.wait(lambda: till.focused() == "barcode", "the barcode field's focus back on the sale")


def sale(till, cups, root):
    page, language, shots = till.page, till.language, till.shots
    set_up(till)
    session = open_session(till)
    ring_up(till)
    till.keys(Keys.F12)
    page.one("[data-sell=completed]")
    reference = till.text_of("[data-receipt]")
    assert reference == "MAIN-L01-000001", reference
    till.wait_text("[data-sell=completed] [data-change]", "6.25", "the change after the sale")
    page.one("[data-print=sent]")
    till.shot("sale-complete")

    # The receipt on the register's queue: its PDF, and a picture of it kept with the screenshots.
    pdf = cups.wait_printed("Till", "the receipt on the Till queue")
    keep_picture(pdf, shots, "%02d-receipt-%s" % (till.step + 1, language))
    till.step += 1
    sale = till.console("pos-returns.sale", {"reference": reference})["sale"]
    assert sale["totalMinor"] == 437500, sale
    register = session["registerSnapshot"]["register_sync_id"]
    attempts = till.console("prints.list", {"register": register})
    assert [a["purpose"] for a in attempts] == ["original"], attempts

    # A reprint is a marked copy.
    till.keys(Keys.F5)
    page.one("[data-print=copy]")
    attempts = till.console("prints.list", {"register": register})
    assert sorted(a["purpose"] for a in attempts) == ["original", "reprint"], attempts
    till.shot("reprinted")

    # The next sale starts empty: a scan of the same code twice makes one line of two, put on hold
    # and resumed, given a cart discount, a customer and a note, then emptied again.
    till.keys(Keys.ENTER)
    page.wait(lambda: not page.driver.find_elements(By.CSS_SELECTOR, "[data-sell=completed]") and not till.lines(),
              "an empty cart for the next sale")
    page.wait(lambda: till.focused() == "barcode", "the barcode field's focus for the next sale")
    till.keys(PRODUCTS[2][1], Keys.ENTER)
    page.wait(lambda: len(till.lines()) == 1, "the cake's line")
    till.keys(PRODUCTS[2][1], Keys.ENTER)
    page.wait(lambda: page.one("[data-lines=cart] input.quantity").get_attribute("value") == "2", "one more cake")
    till.wait_text("[data-total=total]", "10.00", "two cakes' total")
    till.keys(Keys.F6)
    page.wait(lambda: not till.lines(), "the cart put on hold")
    till.keys(Keys.F7)
    page.click("[data-sell=held] button[data-pick='0']")
    page.wait(lambda: len(till.lines()) == 1, "the held sale resumed")
    till.keys(Keys.F4)
    page.fill("[data-sell=discount] input[name=discount]", "1.50")
    page.click("[data-sell=discount] button[type=submit]")
    till.wait_text("[data-total=total]", "8.50", "the total less the cart discount")
    till.wait_text("[data-total=discount]", "1.50", "the cart discount")
    till.console("customers.create", {"name": "Rana"})
    till.keys(Keys.F3)
    page.click("[data-sell=customer] button[data-pick='0']")
    page.wait(lambda: "Rana" in page.one("[data-customer]").text, "the customer on the cart")
    till.keys(Keys.F8)
    page.fill("[data-sell=note] input[name=note]", "Birthday")
    page.click("[data-sell=note] button[type=submit]")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-note]"), "the note on the cart")
    till.shot("cart-extras")
    # Taking the cart up again (here the console's load, as another visit to Sell would) keeps its
    # lines, discount and note and clears its customer, who is chosen again for each sale.
    cart = till.console("pos-carts.load")
    assert cart["summary"]["totalMinor"] == 85000 and cart["cart"]["content"]["note"] == "Birthday", cart
    assert cart["cart"]["content"]["customerSyncId"] is None, cart
    page.driver.refresh()
    page.go("#/modules/pos/sell")
    page.wait(lambda: len(till.lines()) == 1, "the cart taken up again")
    assert not page.driver.find_elements(By.CSS_SELECTOR, "[data-customer]") or \
        "Rana" not in page.one("[data-customer]").text
    # The register's wholesale list prices the cake at 4.00: switching to it reprices the line.
    page.fill("select[name=priceList]", till.wholesale)
    page.wait(lambda: "4.00" in till.lines()[0].text, "the cake at the wholesale price")
    cart = till.console("pos-carts.load")
    assert cart["cart"]["content"]["lines"][0]["unitPriceMinor"] == 40000, cart
    till.shot("price-list")
    page.click("[data-lines=cart] button[data-action=remove-line]")
    page.wait(lambda: not till.lines(), "the emptied cart")
    # A text that is no barcode searches the products; a found product's tile adds it.
    till.keys("offe", Keys.ENTER)
    page.click("[data-found] button.tile")
    page.wait(lambda: len(till.lines()) == 1 and "Coffee" in till.lines()[0].text, "the found coffee's line")
    page.click("[data-lines=cart] button[data-action=remove-line]")
    page.wait(lambda: not till.lines(), "the emptied cart")
    browse_categories(till, root)
    return_one_cake(till, reference)
    # 100.00 opening + 43.75 sold − 5.00 refunded: 138.75 expected, 138.00 counted.
    till.keys(Keys.F10)
    page.one("[data-sell=close-session]")
    page.fill("input[name='closing.%s']" % CASH, "138.00")
    page.click("button[data-action=check-count]")
    till.wait_text("[data-closing] [data-expected]", "138.75", "the expected cash")
    till.wait_text("[data-closing] [data-difference]", "-0.75", "the difference")
    till.shot("closing-count")
    expected_shown = till.text_of("[data-closing] [data-expected]")
    difference_shown = till.text_of("[data-closing] [data-difference]")
    page.click("button[data-action=confirm-close]")
    page.one("[data-sell=session-closed]")
    till.shot("session-closed")
    # The session's report on the register's printer, kept beside the receipt.
    before = open(cups.output("Till"), "rb").read()
    page.click("button[data-action=print-report]")
    page.one("[data-report-print=accepted]")
    report = cups.wait_printed("Till", "the session report on the Till queue", different_from=before)
    keep_picture(report, shots, "%02d-session-report-%s" % (till.step + 1, language))
    till.step += 1
    closed = till.console("pos-sessions.get", {"id": session["id"]})
    assert closed["status"] == "closed", closed
    line = [c for c in closed["closure"]["closingCash"] if c["money_account_sync_id"] == CASH][0]
    assert shown(line["expected_minor"]) == expected_shown, (line, expected_shown)
    assert shown(line["difference_minor"]) == difference_shown, (line, difference_shown)
    assert (line["expected_minor"], line["declared_minor"], line["difference_minor"]) == (1387500, 1380000, -7500), line

    # The registers and the sessions in their lists.
    page.go("#/modules/pos/registers")
    page.wait(lambda: "Front till" in page.one("table.list tbody").text, "the register in its list")
    page.go("#/modules/pos/sessions")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "table.list tbody tr"), "the session in its list")
    assert "Corner shop" in page.one("table.list tbody").text, page.one("table.list tbody").text
    till.shot("sessions")


def scenario_foreign(page, url, language, shots, cups):
    kept_on_failure(lambda till: foreign(till, cups))(Till(page, url, language, shots))


def foreign(till, cups):
    """The dollar till also takes euros into a euro drawer, at EUR→USD 1.10 on file for the day."""
    page, shots = till.page, till.shots
    drawer = {}

    def euro_drawer(till):
        till.console("workspace.set-enabled-currencies", {"codes": ["EUR", "USD"]})
        till.console("exchange-rates.create", {"rateDate": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d"),
                                               "fromCurrency": "EUR", "toCurrency": "USD", "rate": 1.1})
        account = till.console("money-accounts.create", {"name": "Euro drawer", "kind": "cash", "currency": "EUR"})
        drawer["syncId"] = account["syncId"]
        return [{"moneyAccountId": account["id"]}]

    set_up(till, euro_drawer)
    euro = drawer["syncId"]
    open_session(till)
    ring_up(till)
    # 43.75 USD in euros: 39.77 EUR is worth 43.747, 43.75 USD; 50.00 EUR handed over leaves
    # 10.23 EUR of change, in euros.
    row = "[data-tender='%s']" % euro
    assert "1.1" in page.one(row + " [data-rate]").text, page.one(row + " [data-rate]").text
    page.fill("input[name='tender.%s']" % CASH, "")
    till.wait_text(row + " [data-due-in]", "39.77", "the amount due in euros")
    page.fill("input[name='tender.%s']" % euro, "50")
    till.wait_text("[data-sell=payment] [data-change] bdi", "10.23", "the change in euros")
    assert page.one("[data-sell=payment] [data-change]").get_attribute("data-currency") == "EUR"
    till.wait_text("[data-remaining]", "0.00", "nothing left to pay")
    till.wait_text("[data-tendered]", "55.00", "the euros' worth in dollars")
    till.shot("euro-payment")
    page.click("button[data-action=complete]")
    page.one("[data-sell=completed]")
    till.wait_text("[data-sell=completed] [data-change] bdi", "10.23", "the euro change after the sale")
    assert page.one("[data-sell=completed] [data-change]").get_attribute("data-currency") == "EUR"
    reference = till.text_of("[data-receipt]")
    till.shot("euro-sale-complete")
    pdf = cups.wait_printed("Till", "the euro sale's receipt on the Till queue")
    keep_picture(pdf, shots, "%02d-euro-receipt-%s" % (till.step + 1, till.language))
    till.step += 1
    sale = till.console("pos-returns.sale", {"reference": reference})["sale"]
    assert sale["totalMinor"] == 437500, sale
    assert [(t["currency"], t["appliedMinor"], t["allocatedMinor"]) for t in sale["tenders"]] == [("EUR", 397700, 437500)], sale

    # A cake, 5.00 USD, which no euro amount is worth exactly: 4.54 EUR is 4.99 USD. The console
    # offers the difference for review; accepted, the sale is made with it.
    till.keys(Keys.ENTER)
    page.wait(lambda: not page.driver.find_elements(By.CSS_SELECTOR, "[data-sell=completed]") and not till.lines(),
              "an empty cart for the next sale")
    page.wait(lambda: till.focused() == "barcode", "the barcode field's focus for the next sale")
    till.keys(PRODUCTS[2][1], Keys.ENTER)
    till.wait_text("[data-total=total]", "5.00", "the cake's total")
    till.keys(Keys.F9)
    page.one("[data-sell=payment]")
    page.fill("input[name='tender.%s']" % euro, "4.54")
    till.wait_text("[data-remaining]", "0.01", "a cent still to pay")
    till.wait_text("[data-offered-difference] bdi", "0.01", "the difference offered for acceptance")
    assert page.one("button[data-action=complete]").get_attribute("disabled") is not None, "not payable without accepting"
    till.shot("difference-offered")
    page.click("button[data-action=accept-difference]")
    page.one("[data-sell=completed]")
    sale = till.console("pos-returns.sale", {"reference": till.text_of("[data-receipt]")})["sale"]
    assert sale["totalMinor"] == 50000, sale
    tender = sale["tenders"][0]
    assert (tender["currency"], tender["appliedMinor"], tender["allocatedMinor"], tender.get("acceptedDifference")) == \
        ("EUR", 45400, 50000, True), sale
    till.shot("difference-accepted")


def scenario_crash(kestrova, language, shots, root, cups, send_execute):
    port = free_port()
    server, url = start_serve(kestrova, root, port)
    driver = None
    try:
        driver = harness.start_browser(root, "ar" if language == "ar" else "en-US")
        till = Till(harness.Page(driver), url, language, shots)
        state = {"server": server}
        kept_on_failure(lambda till: crash(kestrova, root, port, till, cups, state, send_execute))(till)
        server = state["server"]
    finally:
        if driver is not None:
            driver.quit()
        state_server = locals().get("state", {}).get("server", server)
        state_server.terminate()
        try:
            state_server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            state_server.kill()


def crash(kestrova, root, port, till, cups, state, send_execute):
    page, driver, server = till.page, till.page.driver, state["server"]
    if True:
        set_up(till)
        open_session(till)
        ring_up(till)
        # The checkout's answer never reaches the page: the page holds every answer of execute back,
        # and the server is killed as soon as the request has left.
        driver.execute_script("""
          const send = window.fetch;
          window.__executeSent = false;
          window.fetch = function (path, options) {
            const body = options && options.body ? JSON.parse(options.body) : {};
            if (body.op === 'pos-checkout.execute') {
              window.__executeSent = true;
              if (window.__sendExecute) send(path, options).catch(() => {});
              return new Promise(() => {});
            }
            return send(path, options);
          };
          window.__sendExecute = arguments[0];""", send_execute)
        till.keys(Keys.F12)
        page.wait(lambda: driver.execute_script("return window.__executeSent"), "the checkout to be sent")
        server.send_signal(signal.SIGKILL)
        server.wait()
        assert driver.find_element(By.CSS_SELECTOR, "button[data-action=complete]").get_attribute("disabled") is not None, \
            "the complete button is off while the checkout is in flight"
        till.shot("checkout-in-flight")
        # A second press while the first is in flight sends nothing more.
        till.keys(Keys.F12)

        server, url = start_serve(kestrova, root, port)
        state["server"] = server
        till.url = url
        driver.get(url)
        page.one(".layout")
        page.go("#/modules/pos/sell")
        page.wait(lambda: driver.find_elements(By.CSS_SELECTOR, "[data-sell=completed], [data-sell=not-completed]"),
                  "the checkout's outcome after the restart")
        till.shot("after-restart")
        if not send_execute:
            page.one("[data-sell=not-completed]")
        if driver.find_elements(By.CSS_SELECTOR, "[data-sell=not-completed]"):
            # The sale was not made before the kill: it is completed now with the same key.
            page.click("button[data-action=retry]")
            page.one("[data-sell=completed]")
        else:
            page.one("[data-recovered]")
        assert till.text_of("[data-receipt]") == "MAIN-L01-000001"
        till.wait_text("[data-sell=completed] [data-change]", "6.25", "the change of the recovered sale")
        till.shot("recovered")
        invoices = till.console("invoices.list", {})
        rows = invoices if isinstance(invoices, list) else invoices.get("rows", invoices.get("items"))
        assert len(rows) == 1, invoices
        for index, (name, barcode, _) in enumerate(PRODUCTS):
            product = till.console("products.by-barcode", {"barcode": barcode})
            balance = till.console("products.get", {"id": product["id"]})["balance"]
            assert balance == (15 if index == 0 else 19), (name, balance)
        # A reload of the page shows the next, empty sale and sells nothing again.
        driver.refresh()
        page.go("#/modules/pos/sell")
        page.one("[data-sell=cart]")
        assert not till.lines()
        assert len(till.console("invoices.list", {}) if isinstance(invoices, list) else rows) == 1
        till.shot("next-sale")
        cups.wait_printed("Till", "the recovered sale's receipt")


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    kestrova, language, which, shots = sys.argv[1:]
    os.makedirs(shots, exist_ok=True)
    # The folder shows this run only: pictures of an earlier run would be taken for this one's.
    for name in os.listdir(shots):
        if name.endswith((".png", ".pdf")):
            os.remove(os.path.join(shots, name))
    root = tempfile.mkdtemp(prefix="kestrova-sell-")
    cups = PrivateCups(root)
    try:
        unavailable = cups.start()
        if unavailable:
            harness.skip(unavailable + ": the receipt cannot be printed here")
        cups.add_queue("Till")
        if which == "sale":
            run_here(kestrova, root, language, lambda page, url: scenario_sale(page, url, language, shots, cups, root))
        elif which == "foreign":
            harness.run(kestrova, lambda page, url: scenario_foreign(page, url, language, shots, cups),
                        "ar" if language == "ar" else "en-US")
        else:
            scenario_crash(kestrova, language, shots, root, cups, which == "crash")
    finally:
        cups.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("sell browser test (%s, %s): passed" % (language, which))


if __name__ == "__main__":
    main()
