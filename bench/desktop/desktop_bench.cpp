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
#include "testing/generated_books.h"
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

}  // namespace

int main(int argc, char** argv) {
  const std::string startName = "desktop_start_to_loaded_workspace";
  if (!bench::selected(argc, argv, startName) &&
      !bench::selected(argc, argv, "desktop_call_workspace_settings_200") &&
      !bench::selected(argc, argv, "desktop_call_workspace_settings_2000") &&
      !bench::selected(argc, argv, "desktop_document_totals_100_lines") &&
      !bench::selected(argc, argv, "desktop_list_journal_entries_100000") &&
      !bench::selected(argc, argv, "desktop_report_trial_balance_100000") &&
      !bench::selected(argc, argv, "desktop_report_general_ledger_100000"))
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
  return 0;
}
