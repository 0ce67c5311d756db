#!/usr/bin/env python3
"""The till's returns, exchanges, printer set-up and label printing through the screens, in a real
browser, in one language, with receipts and labels printed on queues of a private CUPS scheduler
that print to files:
- the printer set-up screen lists the private queues; one is saved as the register's receipt
  printer (printing by itself after each sale) and sent a test page, another as the label printer;
- labels are printed for two products, two of each, from the products list;
- a sale is made through the console; its receipt's reference is scanned into the returns screen
  (the keys typed on the page reach the scan field), one tea is returned: a quantity beyond what
  is left is refused with the console's text, the refund shown is the console's plan, the return
  receipt prints by itself after the refund (its PDF from the queue is kept as a PNG) and is
  reprinted as a copy;
- a second return whose answers are lost on the way is shown as unconfirmed; after a reload it is
  looked up and shown as made, and was refunded once;
- an exchange of a tea for a cake shows the console's difference, is paid in cash and posted once;
  the drawer's expected cash counts each refund and the exchange once.

Usage: till_returns_browser_test.py <kestrova executable> <en|ar> <screenshot folder>
Exits 77 (skipped) when the browser or the private CUPS scheduler cannot start. A screenshot of
each step is kept in the screenshot folder for a person to look at; they are not compared.
"""
import decimal
import os
import re
import shutil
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

# A roll or label printer's driver that takes any page size and passes the job's PDF to its
# device (a file of the test's folder).
ROLL_PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEST.PPD"
*Manufacturer: "Test"
*Product: "(Test Roll)"
*ModelName: "Test Roll"
*ShortNickName: "Test Roll"
*NickName: "Test Roll"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter: "application/vnd.cups-pdf 0 -"
*HWMargins: 0 0 0 0
*VariablePaperSize: True
*MaxMediaWidth: 1000
*MaxMediaHeight: 10000
*NonUIOrderDependency: 100 AnySetup *CustomPageSize
*CustomPageSize True: "pop pop pop <</PageSize [5 -2 roll]>>setpagedevice"
*ParamCustomPageSize Width: 1 points 36 1000
*ParamCustomPageSize Height: 2 points 36 10000
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*DefaultFont: Courier
*Font Courier: Standard "(002.004S)" Standard ROM
"""


class PrivateCups:
    """A CUPS scheduler of the test's own: configuration, spool and socket under its folder, queues
    printing to files there. Nothing leaves the machine."""

    def __init__(self, folder):
        self.root = os.path.join(folder, "cups")
        self.socket = os.path.join(self.root, "run", "cups.sock")
        self.process = None

    def start(self):
        """Empty when it runs; else why it does not."""
        if not os.path.exists("/usr/sbin/cupsd") or not os.path.exists("/usr/sbin/lpadmin"):
            return "CUPS is not installed"
        if os.geteuid() != 0:
            return "a private CUPS scheduler needs root here"
        for sub in ["conf/ppd", "spool/tmp", "cache", "state", "log", "run", "out"]:
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        # Filters and the file device run as the scheduler's unprivileged user.
        os.chmod(os.path.dirname(self.root), 0o755)
        os.chmod(self.root, 0o755)
        for sub in ["spool", "spool/tmp", "cache", "state", "log", "run", "out"]:
            os.chmod(os.path.join(self.root, sub), 0o777)
        place = lambda *parts: os.path.join(self.root, *parts)  # noqa: E731
        with open(place("conf", "cups-files.conf"), "w") as out:
            out.write("FileDevice Yes\nRequestRoot %s\nTempDir %s\nCacheDir %s\nStateDir %s\n"
                      "ErrorLog %s\nAccessLog %s\nPageLog %s\nServerRoot %s\nSandboxing Relaxed\n" % (
                          place("spool"), place("spool", "tmp"), place("cache"), place("state"),
                          place("log", "error_log"), place("log", "access_log"), place("log", "page_log"),
                          place("conf")))
        with open(place("conf", "cupsd.conf"), "w") as out:
            out.write("Listen %s\nLogLevel info\nBrowsing Off\nDefaultAuthType None\n<Location />\n"
                      "  Order allow,deny\n  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n"
                      "    Order deny,allow\n  </Limit>\n</Policy>\n" % self.socket)
        self.process = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", place("conf", "cupsd.conf"),
                                         "-s", place("conf", "cups-files.conf")])
        for _ in range(200):
            if os.path.exists(self.socket):
                return ""
            time.sleep(0.05)
        return "the private CUPS scheduler did not start"

    def env(self):
        return dict(os.environ, CUPS_SERVER=self.socket)

    def add_queue(self, name):
        driver = os.path.join(self.root, name + ".ppd")
        with open(driver, "w") as out:
            out.write(ROLL_PPD)
        subprocess.run(["/usr/sbin/lpadmin", "-p", name, "-E", "-v", "file://" + self.output(name), "-P", driver],
                       check=True, env=self.env(), stderr=subprocess.DEVNULL)

    def output(self, name):
        return os.path.join(self.root, "out", name + ".out")

    def finished_jobs(self, queue, count):
        """The titles of the queue's completed jobs once there are count of them."""
        deadline = time.time() + 60
        while True:
            done = subprocess.run(["lpstat", "-W", "completed", "-o", queue], env=self.env(),
                                  capture_output=True, text=True).stdout.strip().splitlines()
            pending = subprocess.run(["lpstat", "-W", "not-completed", "-o", queue], env=self.env(),
                                     capture_output=True, text=True).stdout.strip()
            if (len(done) >= count and not pending) or time.time() > deadline:
                return done
            time.sleep(0.2)

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=30)


class Till:
    def __init__(self, page, url, language, shots):
        self.page, self.url, self.language, self.shots = page, url, language, shots
        self.step = 0

    def shot(self, name, show=None):
        """Keeps a screenshot of the window, scrolled to show the element of css show."""
        if show:
            self.page.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", self.page.one(show))
        self.step += 1
        self.page.driver.save_screenshot(os.path.join(self.shots, "%02d-%s.png" % (self.step, name)))

    def console(self, op, args=None):
        answer = harness.call(self.url, op, args or {})
        assert "ok" in answer, (op, answer)
        return answer["ok"]

    def refused(self, op, args):
        answer = harness.call(self.url, op, args)
        assert "error" in answer, (op, answer)
        return answer["error"]

    def press(self, *keys):
        """Keys typed on the page with no field chosen, as a scanner or a cashier's keyboard does."""
        ActionChains(self.page.driver).send_keys(*keys).perform()

    def visible(self, css):
        return [e for e in self.page.driver.find_elements(By.CSS_SELECTOR, css) if e.is_displayed()]


def printed_png(cups, queue, target):
    """The last document the queue printed, a PNG per page (target-<page>.png; the file device
    keeps what it was sent); the number of pages."""
    with open(cups.output(queue), "rb") as source:
        data = source.read()
    last = data[data.rfind(b"%PDF-"):]
    pdf = target + ".pdf"
    with open(pdf, "wb") as out:
        out.write(last)
    subprocess.run(["pdftoppm", "-png", "-r", "150", pdf, target], check=True)
    os.remove(pdf)
    return len(re.findall(rb"/MediaBox", last))


def money(minor, currency="USD"):
    """Ten-thousandths of a unit as the screens show them at two decimals."""
    return "{:,.2f} {}".format(decimal.Decimal(minor) / 10000, currency)


def lose_refund_answers(page):
    """From now on the page's refunds and their look-ups reach the server, but their answers are
    lost on the way back (window.__realFetch keeps the page's own fetch)."""
    page.driver.execute_script("""
      const real = window.__realFetch || window.fetch;
      window.__realFetch = real;
      window.fetch = async (path, options) => {
        const body = options && options.body ? String(options.body) : '';
        if (/"op":"pos-returns\\.(execute|lookup)"/.test(body)) {
          await real(path, options);
          throw new TypeError('the answer was lost');
        }
        return real(path, options);
      };""")


def sell(till, products):
    """A sale of 2 teas and a cake through the console, paid in cash; its answer."""
    cart = till.console("pos-carts.load")["cart"]
    content = cart["content"]
    content["lines"] = [
        {"lineId": "a", "productSyncId": products["tea"]["syncId"], "unitSyncId": "seed-unit-piece", "quantity": 2,
         "unitPriceMinor": products["tea"]["defaultSellingPriceMinor"], "discountMinor": 0},
        {"lineId": "b", "productSyncId": products["cake"]["syncId"], "unitSyncId": "seed-unit-piece", "quantity": 1,
         "unitPriceMinor": products["cake"]["defaultSellingPriceMinor"], "discountMinor": 0}]
    cart = till.console("pos-carts.save", {"cartId": cart["cartId"], "revision": cart["revision"], "content": content})["cart"]
    prepared = till.console("pos-checkout.prepare", {
        "cartId": cart["cartId"], "cartRevision": cart["revision"], "content": cart["content"],
        "terms": {"tenders": [{"moneyAccountSyncId": CASH, "tenderedMinor": 100000, "changeMinor": 20000}]}})
    return till.console("pos-checkout.execute", {"checkoutKey": prepared["checkoutKey"]})


def scenario(page, url, language, shots, cups):
    till = Till(page, url, language, shots)
    harness.open_new_workspace(page, url, "Corner shop")
    if language == "ar":
        page.go("#/settings")
        page.fill("select[name=language]", "ar")
        page.wait(lambda: page.driver.execute_script("return document.documentElement.dir === 'rtl'"), "Arabic")

    # The shop through the console: two products in stock, a register bound here with its session.
    names = {"tea": "Green tea" if language == "en" else "شاي أخضر", "cake": "Cake" if language == "en" else "كعكة"}
    products = {}
    for key, barcode, price in [("tea", "6290001", "2.50"), ("cake", "6290002", "3.00")]:
        created = till.console("products.create", {"name": names[key], "barcode": barcode,
                                                   "defaultSellingPrice": price, "sellingUnitId": 1})
        till.console("products.add-opening-stock", {"id": created["id"], "quantity": 20, "unitCost": "1.00",
                                                    "effectiveOn": "2026-01-01"})
        products[key] = till.console("products.by-barcode", {"barcode": barcode})
    register = till.console("pos-registers.create", {"name": "Front till", "locationId": 1, "defaultCurrency": "USD",
                                                     "cashAccounts": [{"moneyAccountId": 1}]})
    till.console("pos-registers.bind", {"id": register["id"]})
    session = till.console("pos-sessions.open", {"registerId": register["id"], "openingCash": [
        {"moneyAccountSyncId": CASH, "currency": "USD", "amount": "100.00"}]})

    # Printer set-up: the private queues are listed; "Till" becomes the register's receipt printer.
    page.go("#/modules/settings/printers")
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-printers=installed] [data-printer=Till]"),
              "the private queues in the installed printers")
    assert page.one("select[name=register]").get_attribute("value") == register["syncId"]
    page.wait(lambda: page.one("[data-stored]").text.strip() != "", "the register's stored printer (none yet)")
    till.shot("printers-listed")
    page.click("[data-printers=installed] [data-printer=Till]")
    page.fill("select[name=paper]", "80")
    assert page.one("input[name=autoPrint]").is_selected()
    till.press(Keys.F9)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-notice]"), "the printer saved")
    stored = till.console("printers.get", {"register": register["syncId"]})["configuration"]
    assert stored["printerId"] == "Till" and stored["adapter"] == "os-queue" and stored["autoPrint"], stored
    assert stored["paper"]["widthMm"] == 80, stored
    page.click("button[data-action=test-page]")
    page.wait(lambda: till.t("printers.testSent") in page.one("[data-notice]").text, "the test page printed")
    till.shot("receipt-printer-saved", "[data-notice]")
    page.driver.refresh()
    page.wait(lambda: page.one("[data-stored]").get_attribute("data-stored") == "Till", "the saved printer after a reload")

    # The label printer: the "Labels" queue with two 48 x 30 mm labels across.
    page.fill("select[name=register]", "labels")
    page.wait(lambda: page.one("[data-stored]").get_attribute("data-loaded") == "yes" and
              page.one("[data-stored]").get_attribute("data-stored") == "", "no label printer yet")
    page.wait(lambda: page.one("button[data-action=list-installed]").is_enabled(), "the installed printers listed")
    page.click("[data-printers=installed] [data-printer=Labels]")
    page.wait(lambda: page.one("[data-chosen]").get_attribute("data-chosen") == "Labels", "the label queue picked")
    for name, value in [("widthMm", "48"), ("heightMm", "30"), ("columns", "2"), ("columnGapMm", "2"), ("rowGapMm", "3")]:
        page.fill("input[name='stock.%s']" % name, value)
    page.click("button[data-action=save-printer]")
    page.wait(lambda: page.one("[data-stored]").get_attribute("data-stored") == "Labels", "the label printer saved")
    labels_setup = till.console("printers.get", {"register": "labels"})["configuration"]
    assert labels_setup["labelStock"]["columns"] == 2 and labels_setup["labelStock"]["widthMm"] == 48, labels_setup
    till.shot("label-printer-saved")

    # Labels for two products, two of each, from the products list.
    page.go(page.driver.execute_script("return window.Kestrova.resourcePath('products')"))
    page.click("a[data-action=print-labels]")
    for key in ["tea", "cake"]:
        page.click("tr[data-product='%d'] input[type=checkbox]" % products[key]["id"])
    page.fill("input[name=copies]", "2")
    page.wait(lambda: page.one("[data-chosen-count]").get_attribute("data-chosen-count") == "2", "two products chosen")
    till.press(Keys.F9)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-print=accepted]"), "the labels printed")
    assert page.one("[data-print=accepted]").text == till.t("labels.print.accepted")
    till.shot("labels-printed", "[data-print=accepted]")
    assert len(cups.finished_jobs("Labels", 1)) == 1
    # Four labels, two across: two rows, a page each.
    assert printed_png(cups, "Labels", os.path.join(shots, "labels")) == 2

    # A sale through the console; its receipt prints by itself on the register's printer.
    sold = sell(till, products)
    assert sold["reference"] == "MAIN-L01-000001", sold
    assert sold["printing"]["attempts"][0]["status"] == "accepted", sold
    # Test page and sale receipt.
    assert len(cups.finished_jobs("Till", 2)) == 2

    # The return: the receipt's reference typed on the page as a scanner does.
    page.go("#/modules/pos/returns")
    page.one("input[name=reference]")
    page.driver.execute_script("document.activeElement && document.activeElement.blur()")
    till.press(sold["reference"], Keys.ENTER)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-sale='%s'] tr[data-line=a]" % sold["reference"]),
              "the sale's lines")
    assert names["tea"] in page.one("tr[data-line=a]").text
    assert page.one("tr[data-line=a] [data-left]").text.strip() == "2"
    till.shot("return-sale-found")

    # More than is left: the console's refusal, by its text.
    sale = till.console("pos-returns.sale", {"reference": sold["reference"]})["sale"]
    expected_refusal = till.refused("pos-returns.draft", {"saleSyncId": sale["saleSyncId"], "sessionId": session["id"],
                                                          "selection": [{"lineId": "a", "quantity": 3}]})
    assert expected_refusal["code"] == "pos.return_quantity_exceeded", expected_refusal
    # The refusal reads in the language the screens run in.
    arabic = any("\u0600" <= letter <= "\u06ff" for letter in expected_refusal["message"])
    assert arabic == (language == "ar"), expected_refusal
    page.fill("input[name='return.a']", "3")
    till.press(Keys.F4)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, ".error[role=alert]"), "the refusal")
    assert page.one(".error[role=alert]").text == expected_refusal["message"], page.one(".error[role=alert]").text
    till.shot("return-refused")

    page.fill("input[name='return.a']", "1")
    till.press(Keys.F4)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-plan] [data-refund-total]"), "the refund plan")
    shown_total = page.one("[data-refund-total]").text
    shown_cash = page.one("[data-refund='0']").text
    till.shot("return-plan")
    till.press(Keys.F9)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-returned]"), "the return made")
    reference = page.one("[data-return-reference]").text
    assert reference == "MAIN-L01-RET-000001", reference
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-print=accepted]"), "the return receipt printed")
    till.shot("return-done")
    # The refund shown is the console's: the plan of the return it recorded.
    allowance = till.console("pos-returns.sale", {"reference": sold["reference"]})["allowance"]
    assert allowance["lines"]["a"]["quantity"] == 1 and allowance["totalMinor"] == 25000, allowance
    assert allowance["tenders"] == {"0": 25000}, allowance
    assert shown_total == money(allowance["totalMinor"]) == "2.50 USD", shown_total
    assert shown_cash == money(allowance["tenders"]["0"]), shown_cash
    assert len(cups.finished_jobs("Till", 3)) == 3
    assert printed_png(cups, "Till", os.path.join(shots, "return-receipt")) == 1

    # Reprinted at the cashier's request, as a copy.
    till.press(Keys.F8)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-purpose=reprint][data-print=accepted]"),
              "the reprint")
    assert len(cups.finished_jobs("Till", 4)) == 4
    till.shot("return-reprinted")
    assert printed_png(cups, "Till", os.path.join(shots, "return-receipt-copy")) == 1

    # A second return whose answers are lost on the way: shown as unconfirmed, never refunded twice.
    till.press(Keys.ESCAPE)
    page.driver.execute_script("document.activeElement && document.activeElement.blur()")
    till.press(sold["reference"], Keys.ENTER)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "tr[data-line=a]"), "the sale again")
    assert page.one("tr[data-line=a] [data-left]").text.strip() == "1"
    page.click("tr[data-line=a] button[data-action=return-all]")
    till.press(Keys.F4)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-refund-total]"), "the second plan")
    lose_refund_answers(page)
    till.press(Keys.F9)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-uncertain]"), "the unconfirmed refund")
    till.shot("return-unconfirmed")
    page.driver.refresh()
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-returned] [data-recovered]"),
              "the lost refund found made after a reload")
    assert page.one("[data-return-reference]").text == "MAIN-L01-RET-000002"
    refunded = till.console("pos-returns.sale", {"reference": sold["reference"]})["allowance"]["totalMinor"]
    assert page.one("[data-refunded] [data-refund-total]").text == money(refunded - 25000)
    till.shot("return-recovered")
    allowance = till.console("pos-returns.sale", {"reference": sold["reference"]})["allowance"]
    assert allowance["lines"]["a"]["quantity"] == 2 and allowance["totalMinor"] == 50000, allowance
    assert page.driver.execute_script("return localStorage.getItem('kestrova.till.pending-return')") is None

    # The cake, its answers lost too; checked again on the same screen once the answers arrive.
    till.press(Keys.ESCAPE)
    page.driver.execute_script("document.activeElement && document.activeElement.blur()")
    till.press(sold["reference"], Keys.ENTER)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "tr[data-line=b]"), "the sale a third time")
    page.click("tr[data-line=b] button[data-action=return-all]")
    till.press(Keys.F4)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-refund-total]"), "the third plan")
    lose_refund_answers(page)
    till.press(Keys.F9)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-uncertain]"), "the third refund unconfirmed")
    assert not page.driver.find_elements(By.CSS_SELECTOR, "[data-sale]"), "nothing else is offered meanwhile"
    page.driver.execute_script("window.fetch = window.__realFetch")
    till.press(Keys.F9)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-returned] [data-recovered]"),
              "the third refund found made")
    assert page.one("[data-return-reference]").text == "MAIN-L01-RET-000003"
    refunded_before = refunded
    refunded = till.console("pos-returns.sale", {"reference": sold["reference"]})["allowance"]["totalMinor"]
    assert page.one("[data-refunded] [data-refund-total]").text == money(refunded - refunded_before)
    allowance = till.console("pos-returns.sale", {"reference": sold["reference"]})["allowance"]
    assert allowance["totalMinor"] == 80000 and allowance["lines"]["b"]["quantity"] == 1, allowance

    # An exchange: a tea back, a cake instead, the difference paid in cash.
    page.go("#/modules/pos/exchanges")
    for side, key in [("returned", "tea"), ("replacement", "cake")]:
        page.fill("input[name='scan.%s']" % side, products[key]["barcode"])
        page.one("input[name='scan.%s']" % side).send_keys(Keys.ENTER)
        page.wait(lambda: names[key] in page.one("table[data-list=%s] tbody" % side).text, "the %s line" % side)
    till.press(Keys.F4)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-total=difference]"), "the difference")
    assert page.one("[data-total=difference]").text == "0.50 USD", page.one("[data-total=difference]").text
    assert till.t("till.exchanges.difference.pays") in page.one("dl[data-exchange]").text
    till.shot("exchange-difference", "dl[data-exchange]")
    till.press(Keys.F9)
    page.wait(lambda: page.driver.find_elements(By.CSS_SELECTOR, "[data-posted]"), "the exchange posted")
    till.press(Keys.F9)
    assert not page.one("button[data-action=post-exchange]").is_enabled()
    exchange = till.console("pos-exchanges.get", {"id": int(page.one("[data-posted]").get_attribute("data-posted"))})
    assert exchange["status"] == "posted" and exchange["cashMinor"] == 5000 and exchange["differenceMinor"] == 5000, exchange
    till.shot("exchange-posted", "[data-posted]")

    # The drawer: 100.00 + 8.00 sold - 2.50 - 2.50 - 3.00 refunded + 0.50 exchanged, each once.
    drawer = till.console("pos-sessions.expected-cash", {"sessionId": session["id"]})
    cash = [line for line in drawer if line["money_account_sync_id"] == CASH]
    assert cash and cash[0]["expected_minor"] == 1005000, drawer


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    kestrova, language, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    root = tempfile.mkdtemp(prefix="kestrova-till-")
    cups = PrivateCups(root)
    server = driver = None
    try:
        unavailable = cups.start()
        if unavailable:
            harness.skip(unavailable + ": receipts and labels cannot be printed here")
        cups.add_queue("Till")
        cups.add_queue("Labels")
        server, url = harness.start_server(kestrova, root, {"CUPS_SERVER": cups.socket})
        driver = harness.start_browser(root, "ar" if language == "ar" else "en-US")
        page = harness.Page(driver)
        Till.t = lambda self, key: page.driver.execute_script("return window.Kestrova.t(arguments[0])", key)
        scenario(page, url, language, shots, cups)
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
        cups.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("till returns browser test (%s): passed" % language)


if __name__ == "__main__":
    main()
