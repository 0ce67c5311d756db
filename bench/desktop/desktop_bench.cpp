// The desktop application under Xvfb, side by side with the console:
//   desktop_start_to_loaded_workspace: from process start to the main window showing the loaded
//     front end on a set-up workspace (best of 3 starts, whole process), beside `kestrova app`
//     answering one cheap read on the same workspace as a whole process (start, open, read, exit).
//   desktop_call_workspace_settings_200: 200 calls of the cheap read "workspace.settings" from the
//     page, one after the other, through the window's bridge (best of 3 starts), beside the same
//     200 requests through the business console in-process, and (..._vs_console_process) beside
//     the same 200 requests sent one after the other to a running `kestrova app` over its
//     standard input and output: a round trip between two processes, as the page's is. Each side
//     makes one untimed call first and keeps the best of 3 runs.
//   desktop_call_workspace_settings_2000: the same with 2,000 calls, where the page's script has
//     been compiled by the browser's optimising tiers for most of them: the steady round trip.
//   desktop_document_totals_100_lines: on a draft invoice of 100 lines open in the document
//     editor, from changing one line's quantity to the new total on the screen (the domain's
//     preview through the bridge and the redraw; best of 3 starts, 5 changes each), beside the
//     preview of the same input through the business console in-process.
//   desktop_list_journal_entries_100000, desktop_report_trial_balance_100000,
//   desktop_report_general_ledger_100000: on books of 100,000 imported transactions (about
//   250,000 journal lines, 80 accounts, two years; imported after the benchmarks above, so they
//   run on the small workspace), from the address of the journal entries' list, the trial
//   balance as of 2024-12-31 or the general ledger of the busiest account over 2024 to its first
//   page of rows on the screen (best of 3 starts, 3 openings each), beside the same operation
//   through the business console in-process.
//   desktop_sell_scan_to_line_100k_products: on the sell screen of a workspace with 100,000
//     products, from a barcode typed with Enter to its line on the screen (60 distinct products,
//     the first 10 not counted): p50 and p95, beside the same lookup and cart save through the
//     business console in-process.
//   desktop_sell_pay_to_spooler: from the cashier's complete-sale key to the screen showing the
//     sale done, its receipt handed to a private CUPS scheduler's queue (the execute answers once
//     the spooler has taken the job), beside prepare and execute of a like sale in-process.
// Needs Xvfb; without it the benchmark says so and prints nothing else.
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/console/business_console.h"
#include "app/console/tables/tables.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "base/json.h"
#include "bench/side_by_side.h"
#include "cli/command_line_workspaces.h"
#include "cli/front_end_service.h"
#include "testing/generated_books.h"
#include "testing/private_cups_scheduler.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova;

constexpr int kStarts = 3;

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Xvfb on a free display for the benchmark's lifetime.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0)
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[16] = {};
    const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (got <= 0)
      throw std::runtime_error("Xvfb did not start");
    display_ = ":" + std::string(buffer, static_cast<size_t>(got - (buffer[got - 1] == '\n')));
  }
  ~VirtualDisplay() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A running `kestrova app`: one request line in, one answer line out.
class ConsoleProcess {
 public:
  ConsoleProcess() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(KESTROVA_EXECUTABLE, KESTROVA_EXECUTABLE, "app", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    requests_ = fdopen(in[1], "w");
    answers_ = fdopen(out[0], "r");
  }
  ~ConsoleProcess() {
    fclose(requests_);  // end of input: the console exits
    fclose(answers_);
    waitpid(pid_, nullptr, 0);
  }
  // Sends one line and reads the answer line.
  std::string roundTrip(const std::string& line) {
    if (std::fputs((line + "\n").c_str(), requests_) < 0 || std::fflush(requests_) != 0)
      return "";
    std::string answer;
    for (int c = std::fgetc(answers_); c != EOF && c != '\n'; c = std::fgetc(answers_))
      answer.push_back(static_cast<char>(c));
    return answer;
  }

 private:
  pid_t pid_ = -1;
  FILE* requests_ = nullptr;
  FILE* answers_ = nullptr;
};

Json probeDesktop(const testing::TempDir& root, const std::string& display, int calls,
                  const std::string& scriptFile = {}) {
  const auto probe = root.path() / "probe";
  std::filesystem::remove_all(probe);
  std::filesystem::create_directories(probe);
  const std::string script =
      scriptFile.empty() ? "" : " KESTROVA_DESKTOP_PROBE_SCRIPT='" + scriptFile + "'";
  const std::string command = "DISPLAY=" + display + " NO_AT_BRIDGE=1 GDK_BACKEND=x11" +
                              " KESTROVA_DESKTOP_PROBE='" + probe.string() +
                              "' KESTROVA_DESKTOP_PROBE_CALLS=" + std::to_string(calls) + script +
                              " '" + KESTROVA_DESKTOP + "' >/dev/null 2>&1";
  if (run(command) != 0)
    throw std::runtime_error("kestrova-desktop failed");
  std::ifstream report(probe / "probe.json");
  if (!report)
    throw std::runtime_error("no probe report");
  return Json::parse(report);
}

// The shortest of kStarts runs of work, in seconds.
double bestOfRuns(const std::function<void()>& work) {
  double best = 1e9;
  for (int run = 0; run < kStarts; ++run)
    best = std::min(best, bench::timeSeconds(work));
  return best;
}

// The page's calls beside the console's, in a running `kestrova app` and in this process; each
// side is timed kStarts times and its best run kept.
void compareCalls(const testing::TempDir& root, const VirtualDisplay& display,
                  const std::string& name, int calls) {
  double ours = 1e9;
  for (int start = 0; start < kStarts; ++start) {
    const Json report = probeDesktop(root, display.name(), calls);
    if (!report.contains("callsMs"))
      throw std::runtime_error("the page's calls failed: " + report.dump());
    ours = std::min(ours, report.at("callsMs").get<double>() / 1000);
  }

  // First through a running `kestrova app` (it claims the data folder, as the console below
  // does in this process).
  double processBaseline = 0;
  {
    ConsoleProcess process;
    const std::string line = R"({"op":"workspace.settings","args":{}})";
    process.roundTrip(line);
    processBaseline = bestOfRuns([&] {
      for (int call = 0; call < calls; ++call) {
        if (process.roundTrip(line).find("\"ok\"") == std::string::npos)
          throw std::runtime_error("kestrova app refused the read");
      }
    });
  }
  cli::CommandLineWorkspaces workspaces(AppPaths::fromEnvironment());
  const app::OperationRegistry registry = app::standardOperations();
  app::RecordingMutationAudit audit;
  app::RecordingSyncQueue sync;
  app::AppRuntime& page = workspaces.pageFor(std::nullopt);
  app::BusinessConsole console(page.database(), registry, audit, sync, page.clock());
  const Json request = {{"op", "workspace.settings"}, {"args", Json::object()}};
  console.handle(request);
  const double baseline = bestOfRuns([&] {
    for (int call = 0; call < calls; ++call) {
      if (!console.handle(request).contains("ok"))
        throw std::runtime_error("the console refused the read");
    }
  });
  page.database().closeDatabase();
  bench::printComparison(name, ours, baseline);
  bench::printComparison(name + "_vs_console_process", ours, processBaseline);
}

// The page script of the totals benchmark: opens the draft, then changes line 50's quantity five
// times and answers the shortest time from the change to the new total on the screen, in ms.
constexpr const char* kTotalsScript = R"(
const until = async (test) => {
  for (let i = 0; i < 2000 && !test(); i++) await new Promise((done) => setTimeout(done, 5));
  if (!test()) throw new Error('timed out');
};
const total = () => document.querySelector('[data-total=total]');
location.hash = window.Kestrova.resourcePath('invoices') + '/DRAFT';
await until(() => total() && /\d/.test(total().innerText));
const input = document.querySelector("input[name='items.49.quantity']");
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
let best = Infinity;
for (let change = 2; change <= 6; change++) {
  const before = total().innerText;
  const start = performance.now();
  setter.call(input, String(change));
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((done) => {
    const watch = new MutationObserver(() => {
      if (total().innerText !== before) { watch.disconnect(); done(); }
    });
    watch.observe(total(), { childList: true, subtree: true, characterData: true });
  });
  best = Math.min(best, performance.now() - start);
}
return best;
)";

// A draft invoice of 100 lines, saved through the console; returns its input and id.
std::pair<Json, int64_t> hundredLineDraft(app::BusinessConsole& console) {
  Json items = Json::array();
  for (int line = 1; line <= 100; ++line)
    items.push_back({{"name", "Item " + std::to_string(line)},
                     {"quantity", "1"},
                     {"unitPrice", std::to_string(line) + ".25"}});
  const Json input = {
      {"paymentType", "cash"}, {"currency", "USD"}, {"issuedAt", "2026-03-01"}, {"items", items}};
  const Json saved = console.handle({{"op", "invoices.save-draft"}, {"args", {{"input", input}}}});
  if (!saved.contains("ok"))
    throw std::runtime_error("the draft was refused: " + saved.dump());
  return {input, saved["ok"]["id"].get<int64_t>()};
}

void compareTotals(const testing::TempDir& root, const VirtualDisplay& display,
                   const std::string& name) {
  // The console's side first, in a scope of its own: it holds the data folder, which the
  // desktop application then claims.
  int64_t id = 0;
  double baseline = 0;
  {
    cli::CommandLineWorkspaces workspaces(AppPaths::fromEnvironment());
    const app::OperationRegistry registry = app::standardOperations();
    app::RecordingMutationAudit audit;
    app::RecordingSyncQueue sync;
    app::AppRuntime& page = workspaces.pageFor(std::nullopt);
    app::BusinessConsole console(page.database(), registry, audit, sync, page.clock());
    auto [input, draft] = hundredLineDraft(console);
    id = draft;
    input["items"][49]["quantity"] = "2";
    const Json preview = {{"op", "invoices.preview"}, {"args", {{"input", input}, {"id", id}}}};
    console.handle(preview);
    baseline = bestOfRuns([&] {
      if (!console.handle(preview).contains("ok"))
        throw std::runtime_error("the console refused the preview");
    });
    page.database().closeDatabase();
  }

  std::string script = kTotalsScript;
  script.replace(script.find("DRAFT"), 5, std::to_string(id));
  const auto scriptFile = root.path() / "totals.js";
  std::ofstream(scriptFile) << script;
  double ours = 1e9;
  for (int start = 0; start < kStarts; ++start) {
    const Json report = probeDesktop(root, display.name(), 0, scriptFile.string());
    if (!report.contains("script") || !report["script"].is_number())
      throw std::runtime_error("the totals did not show: " + report.dump());
    ours = std::min(ours, report["script"].get<double>() / 1000);
  }
  bench::printComparison(name, ours, baseline);
}

// The page script of the screen benchmarks: opens SCREEN_HASH three times (from the workspaces
// screen each time) and answers the shortest time from the address to rows of SCREEN_ROWS on the
// screen, in ms.
constexpr const char* kScreenScript = R"(
const until = async (test) => {
  for (let i = 0; i < 4000 && !test(); i++) await new Promise((done) => setTimeout(done, 2));
  if (!test()) throw new Error('timed out');
};
const rows = () => document.querySelectorAll(SCREEN_ROWS).length;
let best = Infinity;
for (let opening = 0; opening < 3; opening++) {
  location.hash = '#/workspaces';
  await until(() => document.querySelector('[data-screen=workspaces]') && rows() === 0);
  const start = performance.now();
  location.hash = SCREEN_HASH;
  await until(() => rows() > 0);
  best = Math.min(best, performance.now() - start);
}
return best;
)";

std::string jsString(const std::string& text) {
  return Json(text).dump();
}

struct ScreenCase {
  std::string name;
  std::string hash;  // the address the page opens
  std::string rows;  // what shows the page's rows
  Json request;      // the same read through the console
};

// Books of 100,000 transactions imported into the workspace; the cases of the screen benchmarks
// on them.
std::vector<ScreenCase> importHundredThousand(const testing::TempDir& root,
                                              const std::string& kestrova) {
  const auto journal = root.path() / "books.journal";
  std::ofstream(journal) << testing::generatedBooksJournal(100000, 80);
  if (run(kestrova + " books import '" + journal.string() + "' --batch 5000 >/dev/null") != 0)
    throw std::runtime_error("cannot import the books");
  std::filesystem::remove(journal);
  int64_t busiest = 0;
  {
    cli::CommandLineWorkspaces workspaces(AppPaths::fromEnvironment());
    app::AppRuntime& page = workspaces.pageFor(std::nullopt);
    const std::optional<Json> row = page.database().getFirstAsync(
        "SELECT account_id FROM journal_lines GROUP BY account_id ORDER BY count(*) DESC LIMIT 1");
    if (!row)
      throw std::runtime_error("the books have no lines");
    busiest = row->at("account_id").get<int64_t>();
    page.database().closeDatabase();
  }
  return {
      {"desktop_list_journal_entries_100000",
       "#/modules/accounting/journal-entries",
       "table[data-list='journal-entries'] tbody tr",
       {{"op", "journal-entries.list"}, {"args", {{"page", 0}}}}},
      {"desktop_report_trial_balance_100000",
       "#/modules/accounting/trial-balance/to%3D2024-12-31",
       "table[data-report-table='trial-balance'] tbody tr",
       {{"op", "reports.trial-balance"}, {"args", {{"to", "2024-12-31"}, {"locale", "en"}}}}},
      {"desktop_report_general_ledger_100000",
       "#/modules/accounting/general-ledger/" + std::string("accountId%3D") +
           std::to_string(busiest) + "%26from%3D2024-01-01%26to%3D2024-12-31",
       "table[data-report-table='general-ledger'] tbody tr",
       {{"op", "reports.general-ledger"},
        {"args",
         {{"accountId", busiest},
          {"from", "2024-01-01"},
          {"to", "2024-12-31"},
          {"locale", "en"},
          {"page", 1}}}}},
  };
}

void compareScreen(const testing::TempDir& root, const VirtualDisplay& display,
                   const ScreenCase& screen) {
  double baseline = 0;
  {
    cli::CommandLineWorkspaces workspaces(AppPaths::fromEnvironment());
    const app::OperationRegistry registry = app::standardOperations();
    app::RecordingMutationAudit audit;
    app::RecordingSyncQueue sync;
    app::AppRuntime& page = workspaces.pageFor(std::nullopt);
    app::BusinessConsole console(page.database(), registry, audit, sync, page.clock());
    const Json first = console.handle(screen.request);
    if (!first.contains("ok"))
      throw std::runtime_error(screen.name + ": the console refused " + first.dump());
    baseline = bestOfRuns([&] { console.handle(screen.request); });
    page.database().closeDatabase();
  }
  std::string script = kScreenScript;
  script.replace(script.find("SCREEN_ROWS"), 11, jsString(screen.rows));
  script.replace(script.find("SCREEN_HASH"), 11, jsString(screen.hash));
  const auto scriptFile = root.path() / "screen.js";
  std::ofstream(scriptFile) << script;
  double ours = 1e9;
  for (int start = 0; start < kStarts; ++start) {
    const Json report = probeDesktop(root, display.name(), 0, scriptFile.string());
    if (!report.contains("script") || !report["script"].is_number())
      throw std::runtime_error(screen.name + ": the rows did not show: " + report.dump());
    ours = std::min(ours, report["script"].get<double>() / 1000);
  }
  bench::printComparison(screen.name, ours, baseline);
}

// The sell screen's script: opens the session's cart, scans the barcodes given (one line each)
// and answers each scan's time to its line on the screen, then pays the total in cash and answers
// the time from the complete key to the sale shown done.
constexpr const char* kSellScript = R"(
const until = async (test) => {
  for (let i = 0; i < 6000 && !test(); i++) await new Promise((done) => setTimeout(done, 5));
  if (!test()) throw new Error('timed out: ' + test + '\n' + document.body.innerText.slice(0, 800));
  return test();
};
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
const fill = (element, value) => { setter.call(element, value); element.dispatchEvent(new Event('input', { bubbles: true })); };
const key = (name) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
const lines = () => document.querySelectorAll('[data-lines=cart] tbody tr').length;
location.hash = '#/modules/pos/sell';
const barcode = await until(() => document.querySelector('[data-sell=cart] input[name=barcode]'));
const scans = [];
for (const code of BARCODES) {
  const before = lines();
  const start = performance.now();
  fill(barcode, code);
  // Watched, not polled: the time is taken as the line is drawn.
  const drawn = new Promise((done) => {
    const watch = new MutationObserver(() => { if (lines() === before + 1) { watch.disconnect(); done(); } });
    watch.observe(document.querySelector('[data-sell=cart]'), { childList: true, subtree: true });
  });
  barcode.form.requestSubmit();
  await drawn;
  scans.push(performance.now() - start);
}
key('F9');
(await until(() => document.querySelector('[data-sell=payment] [data-action=exact]'))).click();
await until(() => { const b = document.querySelector('[data-sell=payment] [data-action=complete]'); return b && !b.disabled; });
const start = performance.now();
key('F12');
await until(() => document.querySelector('[data-sell=completed]'));
const pay = performance.now() - start;
const print = document.querySelector('[data-sell=completed] [data-print]');
return { scans, pay, print: print ? print.dataset.print : null };
)";

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The front end's own service (the console with this installation's device, as the page calls
// it); a refusal stops the benchmark.
Json consoleOk(cli::FrontEndService& service, const std::string& op, const Json& args) {
  const Json answer = service.call(op, args);
  if (!answer.contains("ok"))
    throw std::runtime_error(op + " was refused: " + answer.dump());
  return answer["ok"];
}

std::string benchBarcode(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "B%06d", number);
  return text;
}

void compareSell(const testing::TempDir& root, const VirtualDisplay& display) {
  constexpr int kProducts = 100000;
  constexpr int kWarmScans = 10;
  constexpr int kScans = 60;
  setenv("KESTROVA_PRINT_HELPER", KESTROVA_PRINT_HELPER_BUILD_PATH, 1);
  testing::PrivateCupsScheduler cups(root.path());
  const std::string unavailable = cups.start();
  if (unavailable.empty())
    cups.addQueue("Till", testing::PrivateCupsScheduler::rollPpd(true));
  std::vector<std::string> barcodes;
  for (int scan = 0; scan < kScans; ++scan)
    barcodes.push_back(benchBarcode(1 + (scan * 7919) % kProducts));

  std::vector<double> consoleScans;
  double consolePay = 0;
  {
    cli::FrontEndService console(AppPaths::fromEnvironment());
    for (int first = 1; first <= kProducts; first += 1000) {
      Json batch = Json::array();
      for (int number = first; number < first + 1000; ++number)
        batch.push_back({{"name", "Product " + std::to_string(number)},
                         {"barcode", benchBarcode(number)},
                         {"defaultSellingPrice", "1.25"},
                         {"trackInventory", false},
                         {"sellingUnitId", 1}});
      consoleOk(console, "products.create-many", {{"products", batch}});
    }
    const Json till = consoleOk(console, "pos-registers.create",
                                {{"name", "Till"},
                                 {"locationId", 1},
                                 {"defaultCurrency", "USD"},
                                 {"cashAccounts", Json::array({{{"moneyAccountId", 1}}})}});
    consoleOk(console, "pos-registers.bind", {{"id", till["id"]}});
    consoleOk(console, "pos-sessions.open",
              {{"registerId", till["id"]},
               {"openingCash", Json::array({{{"moneyAccountSyncId", "seed-money-account-cash-usd"},
                                             {"currency", "USD"},
                                             {"amount", "100.00"}}})}});
    if (unavailable.empty())
      consoleOk(console, "printers.configure",
                {{"register", till["syncId"]},
                 {"configuration",
                  {{"schemaVersion", 1},
                   {"adapter", "os-queue"},
                   {"printerId", "Till"},
                   {"revision", "r1"},
                   {"autoPrint", true},
                   {"paper",
                    {{"widthMm", 80},
                     {"dpi", 203},
                     {"printableWidthMm", 72},
                     {"leftMm", 4},
                     {"topMm", 3},
                     {"bottomMm", 5}}}}}});
    // The console's side: the same scans on the cart, then its sale, so that the page finds a
    // new empty cart.
    Json cart = consoleOk(console, "pos-carts.load", Json::object())["cart"];
    for (int scan = 0; scan < kScans; ++scan) {
      const double seconds = bench::timeSeconds([&] {
        const Json found =
            consoleOk(console, "pos-carts.catalog",
                      {{"text", barcodes[static_cast<size_t>(scan)]}, {"barcode", true}});
        Json content = cart["content"];
        content["lines"].push_back({{"lineId", "l" + std::to_string(scan)},
                                    {"productSyncId", found["items"][0]["productSyncId"]},
                                    {"unitSyncId", found["items"][0]["unitSyncId"]},
                                    {"quantity", 1},
                                    {"unitPriceMinor", found["items"][0]["unitPriceMinor"]},
                                    {"discountMinor", 0}});
        cart = consoleOk(console, "pos-carts.save",
                         {{"cartId", cart["cartId"]},
                          {"revision", cart["revision"]},
                          {"content", content}})["cart"];
      });
      if (scan >= kWarmScans)
        consoleScans.push_back(seconds * 1000);
    }
    consolePay = bench::timeSeconds([&] {
      const Json prepared = consoleOk(
          console, "pos-checkout.prepare",
          {{"cartId", cart["cartId"]},
           {"cartRevision", cart["revision"]},
           {"content", cart["content"]},
           {"terms",
            {{"tenders", Json::array({{{"moneyAccountSyncId", "seed-money-account-cash-usd"},
                                       {"tenderedMinor", 1250 * 10 * kScans}}})}}}});
      consoleOk(console, "pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
    });
  }

  std::string list = "[";
  for (size_t scan = 0; scan < barcodes.size(); ++scan)
    list += (scan ? ",'" : "'") + barcodes[scan] + "'";
  std::string script = kSellScript;
  script.replace(script.find("BARCODES"), 8, list + "]");
  const auto scriptFile = root.path() / "sell.js";
  std::ofstream(scriptFile) << script;
  const Json report = probeDesktop(root, display.name(), 0, scriptFile.string());
  if (!report.contains("script") || !report["script"].is_object())
    throw std::runtime_error("the sale did not go through: " + report.dump());
  std::vector<double> scans;
  for (size_t scan = kWarmScans; scan < report["script"]["scans"].size(); ++scan)
    scans.push_back(report["script"]["scans"][scan].get<double>());
  std::printf(
      "desktop_sell_scan_to_line_100k_products p50_ms=%.2f p95_ms=%.2f console_p50_ms=%.2f "
      "console_p95_ms=%.2f scans=%zu\n",
      percentile(scans, 0.5), percentile(scans, 0.95), percentile(consoleScans, 0.5),
      percentile(consoleScans, 0.95), scans.size());
  const Json print = report["script"]["print"];
  std::printf("desktop_sell_pay_to_spooler receipt=%s%s\n",
              print.is_string() ? print.get<std::string>().c_str() : "not printed",
              unavailable.empty() ? "" : (" (" + unavailable + ")").c_str());
  bench::printComparison("desktop_sell_pay_to_spooler",
                         report["script"]["pay"].get<double>() / 1000, consolePay);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string startName = "desktop_start_to_loaded_workspace";
  if (!bench::selected(argc, argv, startName) &&
      !bench::selected(argc, argv, "desktop_call_workspace_settings_200") &&
      !bench::selected(argc, argv, "desktop_call_workspace_settings_2000") &&
      !bench::selected(argc, argv, "desktop_document_totals_100_lines") &&
      !bench::selected(argc, argv, "desktop_list_journal_entries_100000") &&
      !bench::selected(argc, argv, "desktop_report_trial_balance_100000") &&
      !bench::selected(argc, argv, "desktop_report_general_ledger_100000") &&
      !bench::selected(argc, argv, "desktop_sell"))
    return 0;
  if (run("command -v Xvfb >/dev/null") != 0) {
    std::printf("desktop benchmarks skipped: Xvfb is not installed\n");
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);  // a console that went away fails its round trip instead
  testing::TempDir root;
  testing::ScopedXdgHome home(root.path());
  setenv("KESTROVA_SECURE_STORAGE", "file", 1);
  const std::string kestrova = std::string("'") + KESTROVA_EXECUTABLE + "'";
  // The workspace is set up and its database created before anything is timed.
  const std::string read =
      "echo '{\"op\":\"workspace.settings\"}' | " + kestrova + " app >/dev/null";
  if (run(kestrova + " workspace activate >/dev/null") != 0 || run(read) != 0)
    throw std::runtime_error("cannot set the workspace up");
  VirtualDisplay display;

  if (bench::selected(argc, argv, startName)) {
    double ours = 1e9;
    double baseline = 1e9;
    for (int start = 0; start < kStarts; ++start) {
      const Json report = probeDesktop(root, display.name(), 0);
      if (report.at("page").at("failed").get<bool>())
        throw std::runtime_error("the front end did not start");
      ours = std::min(ours, report.at("loadedMs").get<double>() / 1000);
      baseline = std::min(baseline, bench::timeSeconds([&] { run(read); }));
    }
    bench::printComparison(startName, ours, baseline);
  }

  for (const int calls : {200, 2000}) {
    const std::string name = "desktop_call_workspace_settings_" + std::to_string(calls);
    if (bench::selected(argc, argv, name))
      compareCalls(root, display, name, calls);
  }
  if (bench::selected(argc, argv, "desktop_document_totals_100_lines"))
    compareTotals(root, display, "desktop_document_totals_100_lines");
  const std::vector<std::string> screens = {"desktop_list_journal_entries_100000",
                                            "desktop_report_trial_balance_100000",
                                            "desktop_report_general_ledger_100000"};
  if (std::any_of(screens.begin(), screens.end(),
                  [&](const std::string& name) { return bench::selected(argc, argv, name); })) {
    for (const ScreenCase& screen : importHundredThousand(root, kestrova))
      if (bench::selected(argc, argv, screen.name))
        compareScreen(root, display, screen);
  }
  if (bench::selected(argc, argv, "desktop_sell")) {
    // Caught here so that the scheduler and the display it started are stopped on a failure.
    try {
      compareSell(root, display);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "desktop_sell failed: %s\n", failure.what());
      return 1;
    }
  }
  return 0;
}
