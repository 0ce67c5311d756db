#include "cli/books_command.h"

#include <optional>

#include "app/domain/books/books_export.h"
#include "app/domain/books/books_import.h"
#include "app/domain/books/plain_text_journal_file.h"
#include "app/domain/calendar/business_date.h"
#include "app/platform/access/business_context_store.h"
#include "app/platform/domain_seams/business_permission_check.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "cli/command_line_workspaces.h"

namespace kestrova::cli {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kestrova books import <file> [--workspace <id>] [--batch <n>]\n"
    "  kestrova books export [--workspace <id>] [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n";

struct UsageError {
  std::string message;
};

struct BooksArguments {
  std::string action;
  std::optional<std::string> file;
  std::optional<std::string> workspace;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::size_t batch = 1000;
};

// Returns the text as it was typed; parsing serves as a test, and the export range carries the
// string.
std::string checkedDate(const std::string& flag, const std::string& value) {
  if (!app::parseBusinessDate(value))
    throw UsageError{flag + " must be a date YYYY-MM-DD"};
  return value;
}

BooksArguments parse(const std::vector<std::string>& arguments) {
  if (arguments.empty() || (arguments[0] != "import" && arguments[0] != "export"))
    throw UsageError{"expected import or export"};
  BooksArguments parsed;
  parsed.action = arguments[0];
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& word = arguments[index];
    // Only a leading "--" marks an option, so a word like "-x" is taken as the file name. A second
    // such word, or one given to export, is refused.
    if (word.rfind("--", 0) != 0) {
      if (parsed.action != "import" || parsed.file)
        throw UsageError{"unexpected argument " + word};
      parsed.file = word;
      continue;
    }
    if (index + 1 >= arguments.size())
      throw UsageError{"missing value after " + word};
    const std::string& value = arguments[++index];
    if (word == "--workspace") {
      parsed.workspace = value;
    } else if (word == "--from" && parsed.action == "export") {
      parsed.from = checkedDate(word, value);
    } else if (word == "--to" && parsed.action == "export") {
      parsed.to = checkedDate(word, value);
    } else if (word == "--batch" && parsed.action == "import") {
      // std::stoul throws invalid_argument for text without a number and out_of_range for one too
      // large; both become a usage error. Zero parses without an exception, so it needs the
      // separate test below.
      try {
        parsed.batch = std::stoul(value);
      } catch (const std::exception&) {
        throw UsageError{"--batch must be a positive number"};
      }
      if (parsed.batch == 0)
        throw UsageError{"--batch must be a positive number"};
    } else {
      throw UsageError{"unknown option " + word};
    }
  }
  if (parsed.action == "import" && !parsed.file)
    throw UsageError{"import needs a file"};
  return parsed;
}

int runImport(const BooksArguments& parsed, app::AppRuntime& page, std::ostream& out,
              std::ostream& err, bool showProgress) {
  const app::PlainTextJournal journal = app::readPlainTextJournalFile(*parsed.file);
  app::RecordingMutationAudit audit;
  app::RecordingSyncQueue sync;
  std::optional<app::BusinessPermissionCheck> permissions;
  app::DomainServices services;
  services.audit = &audit;
  services.sync = &sync;
  services.clock = &page.clock();
  const app::BooksTransactionRunner run =
      [&](const std::function<void(app::TransactionContext&)>& work) {
        page.database().withDatabaseTransaction([&](app::TransactionContext& tx) {
          if (!permissions) {
            const app::BusinessContext context = app::getBusinessContextState(tx);
            permissions.emplace([context] { return context; });
            services.permissions = &*permissions;
          }
          work(tx);
        });
      };
  app::BooksImportOptions options;
  options.batchSize = parsed.batch;
  if (showProgress) {
    options.progress = [&err](std::size_t done, std::size_t total) {
      err << "books import: " << done << " of " << total << " transactions\n";
    };
  }
  const app::BooksImportResult result = app::importBooks(run, journal, services, options);
  out << "Transactions: " << result.transactions << " (posted " << result.posted
      << ", already present " << result.alreadyPresent << ", without amounts " << result.empty
      << ")\nAccounts created: " << result.accountsCreated << "\n";
  if (result.periodicRulesIgnored > 0)
    out << "Periodic rules ignored: " << result.periodicRulesIgnored
        << " (they only forecast; nothing of them is posted)\n";
  return 0;
}

int runExport(const BooksArguments& parsed, app::AppRuntime& page, std::ostream& out) {
  // One transaction covers the whole export, so declarations and entries come from the same state
  // of the database. A bound that was not given is passed on as an empty optional.
  page.database().withDatabaseTransaction([&](app::TransactionContext& tx) {
    app::exportBooks(tx, app::BooksExportRange{parsed.from, parsed.to}, out);
  });
  return 0;
}

}  // namespace

int runBooksCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                    std::ostream& out, std::ostream& err, bool showProgress) {
  try {
    // Parsing comes first so that a usage error is reported without claiming the data folder or
    // opening a page.
    const BooksArguments parsed = parse(arguments);
    CommandLineWorkspaces workspaces(paths);
    app::AppRuntime& page = workspaces.pageFor(parsed.workspace);
    const int status = parsed.action == "import" ? runImport(parsed, page, out, err, showProgress)
                                                 : runExport(parsed, page, out);
    page.database().closeDatabase();
    return status;
  } catch (const UsageError& error) {
    err << "kestrova books: " << error.message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    err << "kestrova books: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace kestrova::cli
