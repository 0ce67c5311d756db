/*
 * Checks a workspace subcommand and its arguments, then carries it out on the workspace store and
 * prints the resulting line. run works in two passes over the same subcommand names: the first
 * only validates, the second acts, so a usage error is reported before the data folder's
 * workspaces are touched. A new subcommand needs a branch in both passes, since the final else of
 * the second one deletes. runWorkspaceCommand turns exceptions into messages and exit statuses.
 */
#include "cli/workspace_command.h"

#include "cli/command_line_workspaces.h"

namespace kestrova::cli {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kestrova workspace list\n"
    "  kestrova workspace create [--label <label>]\n"
    "  kestrova workspace switch <id>\n"
    "  kestrova workspace rename <id> <label>\n"
    "  kestrova workspace delete <id>\n"
    "  kestrova workspace activate\n";

struct UsageError {
  std::string message;
};

// The caller decides whether the line gets the mark, as the profile is not asked.
void printProfile(const app::AccountProfile& profile, bool active, std::ostream& out) {
  out << (active ? "*" : " ") << " " << profile.id << "\t" << profile.label << "\t"
      << profile.databaseName << "\t" << profile.activationState << "\n";
}

// The count includes the subcommand itself, so the message shows one less: with 3 expected,
// "rename takes 2 arguments"; with 2, "switch takes 1 argument". The list must not be empty,
// because its first word is used in the message.
void expectCount(const std::vector<std::string>& arguments, std::size_t count) {
  if (arguments.size() != count)
    throw UsageError{arguments[0] + " takes " + std::to_string(count - 1) + " argument" +
                     (count == 2 ? "" : "s")};
}

// Needs at least one argument; runWorkspaceCommand checks that first.
int run(const std::vector<std::string>& arguments, const AppPaths& paths, std::ostream& out) {
  const std::string& subcommand = arguments[0];
  // Holds a value only for create, and the second pass uses that to recognise the subcommand.
  std::optional<app::DraftAccountOptions> draft;
  if (subcommand == "create") {
    draft.emplace();
    if (arguments.size() == 3 && arguments[1] == "--label")
      draft->label = arguments[2];
    else if (arguments.size() != 1)
      throw UsageError{"create takes only --label <label>"};
  } else if (subcommand == "list" || subcommand == "activate") {
    expectCount(arguments, 1);
  } else if (subcommand == "switch" || subcommand == "delete") {
    expectCount(arguments, 2);
  } else if (subcommand == "rename") {
    expectCount(arguments, 3);
  } else {
    throw UsageError{"unknown subcommand " + subcommand};
  }

  CommandLineWorkspaces workspaces(paths);
  app::WorkspaceStore& store = workspaces.store();
  // Asks the store at the time of the call, so after a create or rename the mark shows the state
  // that change left behind.
  const auto isActive = [&store](const app::AccountProfile& profile) {
    return store.view().activeAccountId == profile.id;
  };
  if (subcommand == "list") {
    for (const app::AccountProfile& profile : store.view().profiles)
      printProfile(profile, isActive(profile), out);
  } else if (draft) {
    const app::AccountProfile profile = store.createDraftAccount(*draft, false);
    printProfile(profile, isActive(profile), out);
  } else if (subcommand == "switch") {
    // Printed as active without asking the store, since switching makes this workspace the current
    // one.
    printProfile(store.switchAccount(arguments[1]), true, out);
  } else if (subcommand == "activate") {
    printProfile(store.markActiveAccountActivated(), true, out);
  } else if (subcommand == "rename") {
    const app::AccountProfile profile = store.renameAccount(arguments[1], arguments[2]);
    printProfile(profile, isActive(profile), out);
  } else {
    // Reached only for delete, as the first pass rejected unknown names; it prints nothing.
    store.deleteDraftAccount(arguments[1]);
  }
  return 0;
}

}  // namespace

int runWorkspaceCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                        std::ostream& out, std::ostream& err) {
  try {
    if (arguments.empty())
      throw UsageError{"missing subcommand"};
    return run(arguments, paths, out);
  } catch (const UsageError& error) {
    err << "kestrova workspace: " << error.message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    err << "kestrova workspace: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace kestrova::cli
