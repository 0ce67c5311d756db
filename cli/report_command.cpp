/*
 * Turns command-line words into a report request, runs it in one database transaction and prints
 * the finished result as text, csv or json. parse does all the checks that need no database and
 * fills ReportArguments; runReportCommand then finds the definition and the workspace, computes
 * the report while Ctrl-C is watched, closes the database and only then writes. An interrupt
 * travels from the watch's thread through the stop signal to the running query. Errors leave as
 * exceptions, and their type decides between status 2 and status 1.
 */
#include "cli/report_command.h"

#include <functional>
#include <map>
#include <optional>

#include "app/domain/reports/report_catalogue.h"
#include "app/domain/reports/report_output.h"
#include "app/domain/reports/standard_reports.h"
#include "app/platform/access/business_context_store.h"
#include "cli/command_line_workspaces.h"
#include "cli/interrupt_watch.h"

namespace kestrova::cli {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kestrova report <key> [--workspace <id>] [--from D] [--to D] [--as-of D]\n"
    "      [--search <text>] [--include-zero] [--aging] [--show-items] [--party <id>]\n"
    "      [--money-account <id>] [--product <id>] [--location <id>] [--category <id>]\n"
    "      [--locale <code>] [--page <n>] [--page-size <n>] [--format text|csv|json]\n"
    "  keys: cash-flow trial-balance profit-and-loss balance-sheet accounts-receivable\n"
    "        accounts-payable statement-of-account treasury-statement inventory-stock\n"
    "        inventory-ledger\n";

// Not derived from std::exception, so the two handlers in runReportCommand cannot take each
// other's errors: this one adds the usage text and gives 2, the other gives 1.
struct UsageError {
  std::string message;
};

struct ReportArguments {
  std::string key;
  std::optional<std::string> workspace;
  std::string format = "text";
  app::ReportRequest request;
  // Set by --page or --page-size; either one alone turns off the complete report.
  bool paged = false;
};

// Accepts a value only if the whole text is a number. "12x" parses as 12 but uses 2 of 3
// characters, so it falls through to the throw; empty text and values too large for long long make
// stoll throw and end at the same message. A sign is accepted, so "-5" gives -5: ranges are not
// checked here.
int64_t number(const std::string& flag, const std::string& value) {
  try {
    std::size_t used = 0;
    const long long parsed = std::stoll(value, &used);
    if (used == value.size())
      return parsed;
  } catch (const std::exception&) {
  }
  throw UsageError{flag + " must be a whole number"};
}

// The key must come first and is not checked against the known keys here. After it, a switch takes
// one word and any other option takes two, in any order; when an option is repeated, the last one
// wins.
ReportArguments parse(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].rfind("--", 0) == 0)
    throw UsageError{"expected a report key"};
  ReportArguments parsed;
  parsed.key = arguments[0];
  app::ReportFilters& filters = parsed.request.filters;
  // Both tables hold pointers into parsed, so they are valid only while that local stays in place.
  // A new switch or id filter needs just an entry here, not a branch in the loop.
  const std::map<std::string, bool*> switches = {{"--include-zero", &filters.includeZero},
                                                 {"--aging", &filters.aging},
                                                 {"--show-items", &filters.showItems}};
  const std::map<std::string, std::optional<int64_t>*> ids = {
      {"--party", &filters.partyId},
      {"--money-account", &filters.moneyAccountId},
      {"--product", &filters.productId},
      {"--location", &filters.locationId},
      {"--category", &filters.categoryId}};
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& word = arguments[index];
    if (const auto flag = switches.find(word); flag != switches.end()) {
      *flag->second = true;
      continue;
    }
    if (word.rfind("--", 0) != 0)
      throw UsageError{"unexpected argument " + word};
    if (index + 1 >= arguments.size())
      throw UsageError{"missing value after " + word};
    // The next word is taken as the value whatever it looks like: "--search --aging" searches for
    // the text "--aging" and does not set the switch.
    const std::string& value = arguments[++index];
    if (const auto id = ids.find(word); id != ids.end()) {
      *id->second = number(word, value);
    } else if (word == "--workspace") {
      parsed.workspace = value;
    } else if (word == "--from") {
      filters.from = value;
    } else if (word == "--to" || word == "--as-of") {
      // Both spellings fill the same field, so with both given the later one counts. Dates are
      // passed on as typed.
      filters.to = value;
    } else if (word == "--search") {
      filters.search = value;
    } else if (word == "--locale") {
      parsed.request.locale = value;
    } else if (word == "--page") {
      parsed.request.page = number(word, value);
      parsed.paged = true;
    } else if (word == "--page-size") {
      parsed.request.pageSize = number(word, value);
      parsed.paged = true;
    } else if (word == "--format") {
      if (value != "text" && value != "csv" && value != "json")
        throw UsageError{"--format must be text, csv or json"};
      parsed.format = value;
    } else {
      throw UsageError{"unknown option " + word};
    }
  }
  return parsed;
}

}  // namespace

int runReportCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                     std::ostream& out, std::ostream& err) {
  try {
    const ReportArguments parsed = parse(arguments);
    // Looked up before any workspace is opened.
    const app::ReportDefinition& definition = app::standardReportDefinition(parsed.key);
    CommandLineWorkspaces workspaces(paths);
    app::AppRuntime& page = workspaces.pageFor(parsed.workspace);
    app::ReportOptions options;
    options.today = app::businessDateOfMillis(page.clock().nowMillis());
    options.complete = !parsed.paged;
    // Ctrl-C stops the report where it is: the running query is interrupted, the transaction
    // ends, and the command says that the report was stopped.
    app::ReportStopSignal stop;
    // Fetched before the watch starts, so that the callback, which runs on the watch's thread, has
    // the name at hand.
    const std::string databaseName = page.database().getActiveDatabaseName();
    stop.onStop([&] {
      try {
        page.database().client().interruptQuery(databaseName);
      } catch (const std::exception&) {
        // Not interrupted: the report still stops at its next check.
      }
    });
    options.stop = &stop;
    // The lambda is called at once, and its end limits the life of the watch: Ctrl-C has its
    // previous effect again before the database is closed and the output written. The stop signal
    // is declared outside, so it outlives the watch that calls it. Access is checked in the same
    // transaction that reads the report, before any of its rows are read.
    const app::StandardReport report = [&] {
      const InterruptWatch watch([&] { stop.stop(); });
      return page.database().withDatabaseTransaction([&](app::TransactionContext& tx) {
        app::assertReportAccess(definition, app::getBusinessContextState(tx));
        return app::getStandardReport(tx, parsed.key, parsed.request, options);
      });
    }();
    page.database().closeDatabase();
    const std::vector<app::ReportColumn> columns = app::standardReportColumns(
        definition, parsed.request.filters.aging, parsed.request.filters.showItems);
    // Nothing is written before this point, so a refused or stopped report leaves the output
    // empty. parse admits three formats, which makes the last branch text.
    if (parsed.format == "json")
      out << app::standardReportJson(report, columns).dump(2) << "\n";
    else if (parsed.format == "csv")
      out << app::standardReportCsv(report, columns);
    else
      out << app::standardReportText(report, definition, columns);
    return 0;
  } catch (const UsageError& error) {
    err << "kestrova report: " << error.message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    err << "kestrova report: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace kestrova::cli
