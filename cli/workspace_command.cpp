#include "cli/workspace_command.h"

#include "app/platform/database/backup.h"
#include "cli/command_line_workspaces.h"
#include "host/app/host.h"

namespace kestrova::cli {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kestrova workspace list\n"
    "  kestrova workspace create [--label <label>]\n"
    "  kestrova workspace switch <id>\n"
    "  kestrova workspace rename <id> <label>\n"
    "  kestrova workspace delete <id>\n"
    "  kestrova workspace activate\n"
    "  kestrova workspace backup <file>\n"
    "  kestrova workspace restore <file>\n";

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

// Saves a copy of the active workspace's database to file, or restores the workspace from the
// backup in file, through the host's save and open dialogs answered with file. A restore checks
// the file, prepares the copy (the point of sale's work of this installation is fenced) and swaps
// it in, keeping the old database until the swap has succeeded.
int backupOrRestore(CommandLineWorkspaces& workspaces, const std::string& subcommand,
                    const std::string& file, std::ostream& out) {
  auto* dialogs =
      dynamic_cast<host::ScriptedFileDialogs*>(workspaces.host().environment().dialogs.get());
  if (dialogs == nullptr)
    throw std::runtime_error("this host has no scripted file dialogs");
  const std::filesystem::path path = std::filesystem::absolute(file);
  dialogs->clearAnswers();
  dialogs->answer(path);
  app::AppRuntime& page = workspaces.pageFor(std::nullopt);
  if (subcommand == "backup") {
    const std::optional<std::string> saved =
        app::exportDatabaseBackup(page.database(), page.clock());
    page.database().closeDatabase();
    if (!saved)
      return 1;
    out << *saved << "\n";
    return 0;
  }
  const bool restored = app::importDatabaseBackupFromPicker(page.database(), page.clock());
  page.database().closeDatabase();
  if (!restored)
    return 1;
  out << "restored " << path.string() << "\n";
  return 0;
}

int run(const std::vector<std::string>& arguments, const AppPaths& paths, std::ostream& out) {
  const std::string& subcommand = arguments[0];
  std::optional<app::DraftAccountOptions> draft;
  if (subcommand == "create") {
    draft.emplace();
    if (arguments.size() == 3 && arguments[1] == "--label")
      draft->label = arguments[2];
    else if (arguments.size() != 1)
      throw UsageError{"create takes only --label <label>"};
  } else if (subcommand == "list" || subcommand == "activate") {
    expectCount(arguments, 1);
  } else if (subcommand == "switch" || subcommand == "delete" || subcommand == "backup" ||
             subcommand == "restore") {
    expectCount(arguments, 2);
  } else if (subcommand == "rename") {
    expectCount(arguments, 3);
  } else {
    throw UsageError{"unknown subcommand " + subcommand};
  }

  CommandLineWorkspaces workspaces(paths);
  app::WorkspaceStore& store = workspaces.store();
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
    printProfile(store.switchAccount(arguments[1]), true, out);
  } else if (subcommand == "activate") {
    printProfile(store.markActiveAccountActivated(), true, out);
  } else if (subcommand == "rename") {
    const app::AccountProfile profile = store.renameAccount(arguments[1], arguments[2]);
    printProfile(profile, isActive(profile), out);
  } else if (subcommand == "backup" || subcommand == "restore") {
    return backupOrRestore(workspaces, subcommand, arguments[1], out);
  } else {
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
