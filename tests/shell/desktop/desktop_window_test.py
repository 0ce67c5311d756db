#!/usr/bin/env python3
"""The desktop window under Xvfb: the splash shows, then the main window is revealed with the
front end loaded, at the size the host's fitting gives for the screen; the page's own title bar
drives the window (its close button closes it), calls made together are answered in order, and a
route renders in the window; a low-stock notice of the ready workspace shows in the window; an
invoice is made on the document editor and printed through the web view to a PDF file; a sale is
rung up at the till (a session opened, a product scanned twice, paid in cash with change); a second
start on the same data folder says that the application runs.

Usage: desktop_window_test.py <kestrova-desktop> <kestrova>
Exits 77 (skipped, with the reason printed) when there is no Xvfb to run the window on.
"""
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile

SKIP = 77
SCREEN = (1366, 768)


def skip(reason):
    print("SKIPPED: the desktop window test did not run: " + reason, flush=True)
    sys.exit(SKIP)


def fitted(width, height, scale=1):
    """The main window's inner size on a work area of width x height without frame."""
    def side(total, cap, margin):
        size = min(int(0.92 * total), round(cap * scale))
        return max(min(size, max(total - 2 * margin, 1)), 1)
    margin = round(16 * scale)
    return side(width, 1600, margin), side(height, 1000, margin)


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG"
    return struct.unpack(">II", header[16:24])


def start_xvfb():
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        skip("Xvfb is not installed")
    read, write = os.pipe()
    process = subprocess.Popen([xvfb, "-displayfd", str(write), "-screen", "0",
                                "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                               pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        display = pipe.readline().strip()
    if not display:
        process.kill()
        skip("Xvfb did not start")
    return process, ":" + display


def environment(root, display):
    env = dict(os.environ)
    env.update(DISPLAY=display, XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_STATE_HOME=os.path.join(root, "state"), KESTROVA_SECURE_STORAGE="file",
               NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANG="en_US.UTF-8",
               # GTK and WebKit keep their own allocations until the process ends.
               ASAN_OPTIONS="detect_leaks=0")
    env.pop("WAYLAND_DISPLAY", None)
    return env


def check_first_start(desktop, root, env):
    probe = os.path.join(root, "probe")
    os.makedirs(probe)
    run = subprocess.run([desktop], env=dict(env, KESTROVA_DESKTOP_PROBE=probe),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, (run.returncode, run.stderr[-3000:])
    with open(os.path.join(probe, "probe.json")) as file:
        report = json.load(file)
    # The splash was on the screen before the main window, and the reveal closed it.
    assert report["splashShown"], report
    assert 0 <= report["splashShownMs"] <= report["mainShownMs"], report
    assert report["mainVisible"] and report["splashClosed"], report
    page = report["page"]
    assert page["loaded"] and not page["failed"], page
    assert page["chrome"] == {"platform": "windows", "title": "Kestrova Business"}, page
    assert "Workspaces" in page["text"], page["text"]
    # The content security policy holds in the window: no eval for page scripts.
    assert page["evalBlocked"] is True, page
    assert report["uri"] == "kestrova://app/index.html", report
    expected = fitted(*SCREEN)
    assert (report["mainWidth"], report["mainHeight"]) == expected, (report, expected)
    assert png_size(os.path.join(probe, "main.png")) == expected, (report, expected)
    # The splash page is snapshot when it finished loading before the reveal closed it (a slow
    # machine may reveal first).
    if report["splashPainted"]:
        assert png_size(os.path.join(probe, "splash.png")) == (680, 440)
    print("main window %dx%d, loaded %.0f ms after start" % (expected + (report["loadedMs"],)))


# Run in the loaded page (the body of an async function): the title bar's controls, calls made
# together, and a route.
PAGE_CHECKS = r"""
const until = async (test) => {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((done) => setTimeout(done, 25));
  return test();
};
const bar = document.querySelector('[data-dovik-window-titlebar]');
const buttons = [...bar.querySelectorAll('[data-window-action]')].map((b) => b.dataset.windowAction);
const press = (element, detail) => element.dispatchEvent(
  new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail }));
press(bar.querySelector('.title'), 1);                               // drags the window
press(bar.querySelector('[data-window-action=minimize]'), 1);        // a button never drags
bar.querySelector('[data-window-action=minimize]').click();
bar.querySelector('[data-window-action=toggle-maximize]').click();
press(bar.querySelector('.title'), 2);                               // a double press maximises
const K = window.Kestrova;
const calls = await Promise.allSettled([
  K.call('app.language'), K.call('no-such.operation'), K.call('workspaces.list')]);
// Arguments that cannot be sent fail their call, and the calls of the same turn, at once.
const cyclic = {};
cyclic.self = cyclic;
const unsendable = await Promise.allSettled([K.call('app.language', cyclic), K.call('app.language')]);
// A large answer slower than the page waits for, with a call sent after it that waits its turn.
const [described, language] = await Promise.all([
  K.call('console.describe'), Promise.resolve().then(() => K.call('app.language'))]);
// Quick answers one after the other never keep the page's timers from running.
let ticks = 0;
let bursting = true;
const tick = () => { ticks += 1; if (bursting) setTimeout(tick, 0); };
setTimeout(tick, 0);
const burstStart = performance.now();
let burstAnswers = 0;
for (let i = 0; i < 400 || performance.now() - burstStart < 100; i++)
  if ((await K.call('app.language')).language === 'en') burstAnswers += 1;
bursting = false;
// Messages of the wrong shape, as any script of the page could post them: each is refused (or,
// for a member the operation only reads, answered), and the window goes on.
const postRaw = (text) => window.webkit.messageHandlers.kestrova.postMessage(text)
  .then(() => 'answered', () => 'refused');
const wrongMessages = await Promise.all([
  { kind: 'invoke', command: 5 },
  { kind: 'invoke', command: 'desktop_update_status', args: 5 },
  { kind: 5, command: 'desktop_update_status' },
  { kind: 'calls', calls: 5 },
  { kind: 'window', action: ['minimize'] },
  { kind: 'window', action: 'setTheme', args: { theme: 5 } },
].map((message) => postRaw(JSON.stringify(message))).concat(
  [postRaw('['.repeat(150000) + ']'.repeat(150000))]));
const wrongCalls = (await Promise.allSettled([K.call(5), K.call('app.language', 5),
  K.call('app.language')])).map((c) => c.status === 'fulfilled' ? 'answered' : c.reason.message);
location.hash = '#/modules/pos/receipts';
const unavailable = await until(() => document.querySelector('[data-screen=unavailable]'));
location.hash = '#/nowhere';
const notFound = await until(() => document.querySelector('[data-screen=not-found]'));
return {
  buttons, direction: getComputedStyle(bar).direction,
  channel: window.__KESTROVA__.channel, channelHidden: !('__kestrovaChannel' in window),
  calls: calls.map((c) => c.status === 'fulfilled' ? { ok: c.value } : { code: c.reason.code }),
  unsendable: unsendable.map((c) => c.status === 'rejected' ? c.reason.name : 'answered'),
  queued: { resources: Array.isArray(described) ? described.length : -1, language },
  burst: { ticks, answers: burstAnswers, ms: performance.now() - burstStart },
  wrongMessages, wrongCalls,
  unavailable: unavailable ? unavailable.innerText : null,
  notFound: notFound ? notFound.innerText : null,
};
"""

CLOSE_BUTTON = r"""
document.querySelector('[data-window-action=close]').click();
await new Promise(() => {});  // the window goes before this could answer
"""

ACTING = ("minimize", "toggleMaximize", "startDragging", "close")


def probe_with_script(desktop, root, env, name, script):
    probe = os.path.join(root, name)
    os.makedirs(probe)
    script_file = os.path.join(root, name + ".js")
    with open(script_file, "w") as file:
        file.write(script)
    run = subprocess.run([desktop], env=dict(env, KESTROVA_DESKTOP_PROBE=probe,
                                             KESTROVA_DESKTOP_PROBE_SCRIPT=script_file),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, (run.returncode, run.stderr[-3000:])
    with open(os.path.join(probe, "probe.json")) as file:
        report = json.load(file)
    assert "scriptError" not in report, report
    return report, [op for op in report["windowOperations"] if op in ACTING]


def check_page_in_window(desktop, root, env):
    report, acting = probe_with_script(desktop, root, env, "page-checks", PAGE_CHECKS)
    page = report["script"]
    assert page["buttons"] == ["minimize", "toggle-maximize", "close"], page
    assert page["direction"] == "ltr", page
    # The business calls took the web process's channel, which later scripts cannot reach.
    assert page["channel"] == "socket" and page["channelHidden"], page
    assert report["channelAccepted"] is True, report
    # The title press drags, the button press does not; then the two buttons and the double press.
    assert acting == ["startDragging", "minimize", "toggleMaximize", "toggleMaximize"], acting
    assert not report.get("mainClosedByPage"), report
    # Three calls of one turn travel together and are answered each in its place.
    language, refused, workspaces = page["calls"]
    assert language["ok"]["language"] == "en", page["calls"]
    assert refused == {"code": "console.unknown_operation"}, page["calls"]
    assert "profiles" in workspaces["ok"], page["calls"]
    assert page["unsendable"] == ["TypeError", "TypeError"], page["unsendable"]
    # A call queued behind a slow one is answered after it, each with its own answer.
    assert page["queued"]["resources"] > 10 and page["queued"]["language"]["language"] == "en", \
        page["queued"]
    # Hundreds of quick calls in a row: every one answered, and the timers ran meanwhile.
    assert page["burst"]["answers"] >= 400 and page["burst"]["ticks"] >= 2, page["burst"]
    assert page["wrongMessages"] == ["refused"] * 5 + ["answered", "refused"], page
    assert page["wrongCalls"] == ["Malformed bridge message"] * 2 + ["answered"], page
    assert "This screen is not available yet." in page["unavailable"], page
    assert "There is no page at this address." in page["notFound"], page

    report, acting = probe_with_script(desktop, root, env, "close-button", CLOSE_BUTTON)
    assert report.get("mainClosedByPage") is True, report
    assert acting == ["close"], acting


LOW_STOCK = r"""
const until = async (test) => {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((done) => setTimeout(done, 25));
  return test();
};
const K = window.Kestrova;
await K.call('app.workspace-ready');  // as the page does once it shows the ready workspace
await K.call('products.adjust-stock', { id: PRODUCT, quantity: -6 });
const flash = await until(() => document.querySelector('[data-dovik-flash-messages] .flash'));
return flash ? flash.innerText : null;
"""


def kestrova_app(kestrova, env, op, args):
    run = subprocess.run([kestrova, "app"], env=env, input=json.dumps({"op": op, "args": args}),
                         capture_output=True, text=True, timeout=60)
    answer = json.loads(run.stdout)
    assert "ok" in answer, (op, answer, run.stderr)
    return answer["ok"]


def check_low_stock_notice(desktop, kestrova, root, env):
    """A sale that takes a product under its alert threshold shows a low-stock message in the
    window, through the ready workspace's services."""
    subprocess.run([kestrova, "workspace", "activate"], env=env, check=True, capture_output=True)
    product = kestrova_app(kestrova, env, "products.create", {"name": "Tea", "trackInventory": True})["id"]
    kestrova_app(kestrova, env, "products.add-opening-stock",
                 {"id": product, "quantity": 10, "unitCost": "2"})
    listing = subprocess.run([kestrova, "workspace", "list"], env=env, check=True,
                             capture_output=True, text=True).stdout
    database = next(line.split("\t")[2] for line in listing.splitlines() if line.startswith("*"))
    # No screen sets an alert threshold yet: the rule goes straight into the workspace's file.
    with sqlite3.connect(os.path.join(env["XDG_DATA_HOME"], "com.dovik-desk.app", database)) as db:
        db.execute("INSERT INTO reordering_rules (sync_id, product_id, threshold_quantity) "
                   "VALUES ('rr-test', ?, 5)", (product,))
    report, _ = probe_with_script(desktop, root, env, "low-stock",
                                  LOW_STOCK.replace("PRODUCT", str(product)))
    assert report["script"] == "Low stock: Tea", report


DOCUMENT_FLOW = r"""
const until = async (test) => {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((done) => setTimeout(done, 25));
  const result = test();
  if (!result) throw new Error('timed out: ' + test + '\n' + document.body.innerText.slice(0, 1500));
  return result;
};
const fill = (element, value) => {
  const prototype = element.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, 'value').set.call(element, value);
  element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
};
const K = window.Kestrova;
location.hash = K.resourcePath('invoices') + '/create';
await until(() => document.querySelector('.document-editor'));
const party = document.querySelector('[data-picker=partyId] input');
party.focus();
fill(party, 'Ada');
(await until(() => document.querySelector('[data-picker=partyId] button[role=option]'))).click();
const product = document.querySelector("input[name='items.0.product']");
product.focus();
fill(product, 'Mocha');
(await until(() => document.querySelector("tr[data-line='0'] button[role=option]"))).click();
await until(() => document.querySelector("input[name='items.0.unitPrice']").value === '2.5');
fill(document.querySelector("input[name='items.0.quantity']"), '2');
await until(() => /5\.00/.test(document.querySelector('[data-total=total]').innerText));
document.querySelector('.document-actions button[data-action=submit]').click();
(await until(() => document.querySelector('.confirm button[data-answer=yes]'))).click();
await until(() => document.querySelector('.document-record'));
location.hash = '#/print/invoices/' + location.hash.split('/').pop();
await until(() => document.querySelector('[data-print-number]'));
return { number: document.querySelector('[data-print-number]').innerText,
         total: document.querySelector('[data-print-total]').innerText };
"""


def check_document_flow(desktop, kestrova, root, env):
    """An invoice made on the document editor in the window (party and product picked, the price
    from the price list, the total from the domain's preview), submitted, and printed through the
    web view's print operation to a PDF file."""
    kestrova_app(kestrova, env, "customers.create", {"name": "Ada"})
    kestrova_app(kestrova, env, "products.create",
                 {"name": "Mocha", "defaultSellingPrice": "2.5", "trackInventory": False})
    pdf = os.path.join(root, "invoice.pdf")
    report, _ = probe_with_script(desktop, root, dict(env, KESTROVA_DESKTOP_PROBE_PRINT=pdf),
                                  "document-flow", DOCUMENT_FLOW)
    shown = report["script"]
    assert shown["number"].startswith("INV-") and shown["total"] == "5.00 USD", report
    assert report.get("printed") is True, report
    pdftotext = shutil.which("pdftotext")
    assert pdftotext, "pdftotext is needed to read the printed invoice"
    text = subprocess.run([pdftotext, "-layout", pdf, "-"], capture_output=True, text=True,
                          check=True).stdout
    for expected in [shown["number"], "Mocha", "5.00", "Ada"]:
        assert expected in text, (expected, text)


SELL_FLOW = r"""
const until = async (test) => {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((done) => setTimeout(done, 25));
  const result = test();
  if (!result) throw new Error('timed out: ' + test + '\n' + document.body.innerText.slice(0, 1500));
  return result;
};
const fill = (element, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(element, value);
  element.dispatchEvent(new Event('input', { bubbles: true }));
};
const key = (name) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
location.hash = '#/modules/pos/sell';
fill(await until(() => document.querySelector("input[name='opening.seed-money-account-cash-usd']")), '20');
document.querySelector('button[data-action=open-session]').click();
const barcode = await until(() => document.querySelector('[data-sell=cart] input[name=barcode]'));
await until(() => document.activeElement === barcode);
for (const code of ['7001', '7001']) {
  fill(barcode, code);
  barcode.form.requestSubmit();
}
await until(() => document.querySelector('[data-total=total]').innerText.trim() === '5.00');
key('F9');
fill(await until(() => document.querySelector('[data-sell=payment] input')), '10');
await until(() => document.querySelector('[data-change]') && document.querySelector('[data-change]').innerText.trim() === '5.00');
key('F12');
await until(() => document.querySelector('[data-sell=completed]'));
return { reference: document.querySelector('[data-receipt]').innerText,
         change: document.querySelector('[data-sell=completed] [data-change]').innerText,
         quantity: document.querySelector('[data-lines=cart] input.quantity').value };
"""


def check_sale(desktop, kestrova, root, env):
    """A sale at the till in the window: a session opened, one product scanned twice (one line of
    two), paid with 10.00 cash for 5.00 and 5.00 change shown; the console has the one sale."""
    kestrova_app(kestrova, env, "products.create",
                 {"name": "Juice", "barcode": "7001", "defaultSellingPrice": "2.5", "trackInventory": False,
                  "sellingUnitId": 1})
    kestrova_app(kestrova, env, "pos-registers.create",
                 {"name": "Till", "locationId": 1, "defaultCurrency": "USD", "cashAccounts": [{"moneyAccountId": 1}]})
    report, _ = probe_with_script(desktop, root, env, "sell", SELL_FLOW)
    shown = report["script"]
    assert shown == {"reference": "MAIN-L01-000001", "change": "5.00", "quantity": "2"}, report
    sale = kestrova_app(kestrova, env, "pos-returns.sale", {"reference": "MAIN-L01-000001"})["sale"]
    assert sale["totalMinor"] == 50000, sale


def check_second_start(desktop, kestrova, env):
    holder = subprocess.Popen([kestrova, "serve"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        assert "http://127.0.0.1:" in holder.stdout.readline()
        run = subprocess.run([desktop], env=dict(env, KESTROVA_DESKTOP_PROBE=os.devnull),
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 3, (run.returncode, run.stderr)
        assert "Kestrova Business is already running on this data folder." in run.stderr, run.stderr
        assert "(process %d)" % holder.pid in run.stderr, run.stderr
    finally:
        holder.terminate()
        holder.wait(timeout=30)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    desktop, kestrova = sys.argv[1:]
    root = tempfile.mkdtemp(prefix="kestrova-desktop-")
    xvfb, display = start_xvfb()
    try:
        env = environment(root, display)
        check_first_start(desktop, root, env)
        check_page_in_window(desktop, root, env)
        check_low_stock_notice(desktop, kestrova, root, env)
        check_document_flow(desktop, kestrova, root, env)
        check_sale(desktop, kestrova, root, env)
        check_second_start(desktop, kestrova, env)
        print("desktop window test: passed")
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
