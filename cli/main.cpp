// kestrova: the one executable of Kestrova Business.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "cli/app_command.h"
#include "cli/books_command.h"
#include "cli/console.h"
#include "cli/db_command.h"
#include "cli/huge_page_heap.h"
#include "cli/print_command.h"
#include "cli/report_command.h"
#include "cli/serve_command.h"
#include "cli/workspace_command.h"
#include "host/app/host.h"
#include "host/app/version.h"
#include "host/core/private_files.h"
#include "host/database/data_folder_lock.h"

namespace {

constexpr const char* kUsage =
    "Kestrova Business: offline-first accounting, point of sale and inventory for small trading\n"
    "businesses, in Arabic and English and several currencies.\n"
    "\n"
    "Usage:\n"
    "  kestrova --version     print the version\n"
    "  kestrova help          print this text\n"
    "  kestrova host          a console on the host's command surface: JSON lines\n"
    "                         {\"command\": \"...\", \"args\": {...}} on standard input, one "
    "answer\n"
    "                         line {\"ok\": ...} or {\"error\": \"...\"} per line on standard "
    "output;\n"
    "                         \"dialog\": \"<path>\" (or null) answers the file dialog a command "
    "opens\n"
    "  kestrova db migrate <name> [--setup-mode create|join] [--language ar|en]\n"
    "                         create or upgrade the workspace database <name> in the data folder\n"
    "  kestrova db check <name>\n"
    "                         integrity and foreign-key checks, migration and table counts\n"
    "  kestrova workspace list | create [--label <label>] | switch <id> | rename <id> <label>\n"
    "                   | delete <id> | activate | backup <file> | restore <file>\n"
    "                         the workspaces of the data folder; * marks the active one;\n"
    "                         backup saves a copy of the active workspace, restore replaces it\n"
    "                         from such a copy\n"
    "  kestrova app [--workspace <id>] [--as owner|staff --grant <permission>...]\n"
    "                         the business console: JSON lines {\"op\": "
    "\"<resource>.<operation>\",\n"
    "                         \"args\": {...}} on standard input, one answer line {\"ok\": ...} "
    "or\n"
    "                         {\"error\": {\"code\": ..., \"message\": ...}} each, on the active\n"
    "                         workspace (or --workspace); --as runs as a business member holding\n"
    "                         exactly the --grant permissions\n"
    "  kestrova app --list | --describe <resource>\n"
    "                         the operations with their permissions; a resource's definition\n"
    "  kestrova serve [--port <port>]\n"
    "                         the application for a browser on this machine: serves it on\n"
    "                         127.0.0.1 and prints the address to open (with its access token)\n"
    "  kestrova books import <file> [--workspace <id>] [--batch <n>]\n"
    "                         post a ledger/hledger journal as accountant adjustments\n"
    "  kestrova books export [--workspace <id>] [--from <date>] [--to <date>]\n"
    "                         every journal entry in that format on standard output\n"
    "  kestrova report <key> [--workspace <id>] [--from D] [--to D] [--as-of D] [filters]\n"
    "                [--format text|csv|json]\n"
    "                         a standard report (trial-balance, balance-sheet, ...); kestrova\n"
    "                         report without a key lists the keys and filters\n"
    "  kestrova print <document.json> [--png <file>] [--pdf <file>] [--width <mm>]\n"
    "                [--printable <mm>] [--left <mm>] [--dpi 203|300] [--setup <printer.json>]\n"
    "                         a receipt or a sheet of labels rendered as it prints, into PNG\n"
    "                         and PDF files\n"
    "\n"
    "Data folders: $XDG_DATA_HOME/com.dovik-desk.app and $XDG_STATE_HOME/com.dovik-desk.app\n"
    "(by default under ~/.local/share and ~/.local/state).\n";

// Sets up the host console and runs it on the standard streams. The claim on the data folder is a
// local declared before the host, and locals are destroyed in reverse order, so it outlasts both
// the host and the console. Keep that order. An exception here reaches the handler in main and
// ends with status 1.
int runHostConsole() {
  auto environment = kestrova::host::HostEnvironment::headless();
  // One host process per data folder: a second one stops here with the reason.
  const auto dataFolder = kestrova::host::claimDataFolder(environment.paths.roamingData);
  // The host reaches this object through the environment and the console holds a reference to the
  // same one, which is how a "dialog" path in a request can answer the dialog its command opens.
  // The local pointer keeps it alive for the console.
  auto dialogs = std::make_shared<kestrova::host::ScriptedFileDialogs>();
  environment.dialogs = dialogs;
  // The environment is moved from here, so whatever is needed from it, such as the folder path
  // claimed above, must be read before this line.
  kestrova::host::Host host(std::move(environment));
  kestrova::cli::HostConsole console(host, *dialogs);
  console.run(std::cin, std::cout);
  // The status is 0 once the console returns, even if some requests were answered with errors.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kestrova::cli::backHeapWithHugePages();
  // Before anything can create a data folder or a database.
  kestrova::host::keepNewFilesPrivate();
  try {
    if (argc < 2) {
      std::cout << kUsage;
      return 0;
    }
    const std::string command = argv[1];
    if (command == "--version" || command == "version") {
      std::cout << "kestrova " << kestrova::host::kPackageVersion << '\n';
      return 0;
    }
    if (command == "help" || command == "--help" || command == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (command == "host")
      return runHostConsole();
    if (command == "db") {
      return kestrova::cli::runDatabaseCommand(
          {argv + 2, argv + argc}, kestrova::AppPaths::fromEnvironment(), std::cout, std::cerr);
    }
    if (command == "workspace") {
      return kestrova::cli::runWorkspaceCommand(
          {argv + 2, argv + argc}, kestrova::AppPaths::fromEnvironment(), std::cout, std::cerr);
    }
    if (command == "books") {
      return kestrova::cli::runBooksCommand({argv + 2, argv + argc},
                                            kestrova::AppPaths::fromEnvironment(), std::cout,
                                            std::cerr, isatty(STDERR_FILENO) != 0);
    }
    if (command == "report") {
      return kestrova::cli::runReportCommand(
          {argv + 2, argv + argc}, kestrova::AppPaths::fromEnvironment(), std::cout, std::cerr);
    }
    if (command == "app") {
      return kestrova::cli::runAppCommand({argv + 2, argv + argc},
                                          kestrova::AppPaths::fromEnvironment(), std::cin,
                                          std::cout, std::cerr);
    }
    if (command == "print")
      return kestrova::cli::runPrintCommand({argv + 2, argv + argc}, std::cout, std::cerr);
    if (command == "serve") {
      return kestrova::cli::runServeCommand(
          {argv + 2, argv + argc}, kestrova::AppPaths::fromEnvironment(), std::cout, std::cerr);
    }
    std::cerr << "kestrova: unknown command '" << command << "'\n\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "kestrova: " << error.what() << '\n';
    return 1;
  }
}
