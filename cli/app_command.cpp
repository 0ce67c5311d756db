#include "cli/app_command.h"

#include <iomanip>
#include <optional>

#include "app/console/business_console.h"
#include "app/console/tables/tables.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "app/printing/printing_access.h"
#include "cli/command_line_workspaces.h"
#include "cli/json_lines.h"

namespace kestrova::cli {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kestrova app [--workspace <id>] [--as owner|staff --grant <permission>...]\n"
    "  kestrova app --list\n"
    "  kestrova app --describe <resource>\n";

// Not derived from std::exception, so a wrong command line reaches its own handler and gets the
// usage text and status 2, apart from run-time failures.
struct UsageError {
  std::string message;
};

struct AppArguments {
  std::optional<std::string> workspace;
  std::optional<std::string> role;
  std::vector<std::string> grants;
  bool list = false;
  std::optional<std::string> describe;
};

AppArguments parse(const std::vector<std::string>& arguments) {
  AppArguments parsed;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& flag = arguments[index];
    if (flag == "--list") {
      parsed.list = true;
      continue;
    }
    // --list is the one flag without a value, so it is handled above. This test runs before the
    // flag is recognised: a trailing "--foo" is reported as a missing value, not as an unknown
    // option.
    if (index + 1 >= arguments.size())
      throw UsageError{flag.rfind("--", 0) == 0 ? "missing value after " + flag
                                                : "unexpected argument " + flag};
    const std::string& value = arguments[++index];
    if (flag == "--workspace") {
      parsed.workspace = value;
    } else if (flag == "--as") {
      if (value != "owner" && value != "staff")
        throw UsageError{"--as must be owner or staff"};
      parsed.role = value;
    } else if (flag == "--grant") {
      parsed.grants.push_back(value);
    } else if (flag == "--describe") {
      parsed.describe = value;
    } else {
      throw UsageError{"unknown option " + flag};
    }
  }
  // Checked after the loop so the flags may come in either order: "--grant x --as staff" is
  // accepted.
  if (!parsed.grants.empty() && !parsed.role)
    throw UsageError{"--grant needs --as owner|staff"};
  // Grants need no test here, because grants without a role were refused just above.
  if ((parsed.list || parsed.describe) &&
      (parsed.workspace || parsed.role || (parsed.list && parsed.describe)))
    throw UsageError{"--list and --describe take no other option"};
  return parsed;
}

void printOperations(const app::OperationRegistry& registry, std::ostream& out) {
  // The first pass finds the longest name so the columns line up: with names of 10 and 14
  // characters the first column is 16 wide. The 7 below is "write" plus two spaces.
  std::size_t width = 0;
  for (const app::OperationDefinition* operation : registry.operations())
    width = std::max(width, operation->name.size());
  for (const app::OperationDefinition* operation : registry.operations()) {
    out << std::left << std::setw(static_cast<int>(width) + 2) << operation->name << std::setw(7)
        << (operation->kind == app::OperationKind::Write ? "write" : "read")
        << operation->permission << "\n";
  }
}

int runConsole(const AppArguments& parsed, const app::OperationRegistry& registry,
               const AppPaths& paths, std::istream& in, std::ostream& out) {
  CommandLineWorkspaces workspaces(paths);
  app::AppRuntime& page = workspaces.pageFor(parsed.workspace);
  std::optional<app::ActingMember> actingAs;
  if (parsed.role)
    actingAs = app::ActingMember{*parsed.role, parsed.grants};
  app::RecordingMutationAudit audit;
  app::RecordingSyncQueue sync;
  app::BusinessConsole console(page.database(), registry, audit, sync, page.clock(),
                               std::move(actingAs));
  app::PrintingAccess printing(page.bridge(), page.clock());
  console.setPrinting(&printing);
  runJsonLines(in, out, [&console](const std::string& line) { return console.runLine(line); });
  page.database().closeDatabase();
  return 0;
}

}  // namespace

int runAppCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                  std::istream& in, std::ostream& out, std::ostream& err) {
  try {
    const AppArguments parsed = parse(arguments);
    const app::OperationRegistry registry = app::standardOperations();
    if (parsed.list) {
      printOperations(registry, out);
      return 0;
    }
    if (parsed.describe) {
      const std::optional<Json> described = registry.describe(*parsed.describe);
      if (!described) {
        err << "kestrova app: no resource " << *parsed.describe << "\n";
        return 1;
      }
      out << described->dump(2) << "\n";
      return 0;
    }
    return runConsole(parsed, registry, paths, in, out);
  } catch (const UsageError& error) {
    err << "kestrova app: " << error.message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    err << "kestrova app: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace kestrova::cli
