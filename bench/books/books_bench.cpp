// 100,000 transactions of 2 to 4 postings through `kestrova books import` (a process: parse,
// workspace open, the host's SQL commands, the posting engine and its checks, the triggers), side
// by side with the same rows inserted by plain prepared statements in large transactions straight
// through SQLite; then 10% of the entries re-posted through replacePosting against plain deletes
// and inserts of the same lines. Where the time goes is printed as separate lines: parsing, the
// import in-process over a direct connection (no process, no host bridge), the triggers' share of
// the plain inserts.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/domain/books/books_import.h"
#include "app/domain/ledger/posting_rules.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/direct_database.h"
#include "base/clock.h"
#include "bench/side_by_side.h"
#include "bench/sqlite_statement.h"
#include "cli/command_line_workspaces.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova;
using bench::exec;
using bench::Statement;

// Large enough to hide process start-up, and a multiple of kBatch, so the plain inserts commit
// exactly 100,000 / 5,000 = 20 full batches.
constexpr int kTransactions = 100'000;
// Shared by the command's --batch argument, the in-process import's options and the commit
// interval of plainInsert; the sides are comparable only while all three use the same value.
constexpr int kBatch = 5'000;
constexpr int kReposts = kTransactions / 10;

// Gives back the raw status of std::system, so callers can only compare it with zero.
int run(const std::string& command) {
  return std::system(command.c_str());
}

// The quotes keep an executable path with spaces as one shell word, while the arguments stay
// unquoted so that callers can add redirections.
std::string kestrovaCommand(const std::string& arguments) {
  return std::string("'") + KESTROVA_EXECUTABLE + "' " + arguments;
}

// The sign is written on its own because integer division would lose it for small amounts: -5 /
// 100 is 0, yet the text must be "USD -0.05". Likewise -12345 becomes "USD -123.45".
std::string usd(int64_t cents) {
  char text[64];
  std::snprintf(text, sizeof text, "USD %s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>(std::llabs(cents) / 100),
                static_cast<long long>(std::llabs(cents) % 100));
  return text;
}

// Builds the journal text in memory from a fixed seed, so repeated runs of one build import the
// same transactions. Every transaction sums to zero, because the last posting takes the negated
// sum of the others.
std::string generatedJournal() {
  const char* accounts[] = {"Assets:Cash:cash_on_hand",     "Assets:Bank:bank_account",
                            "Income:Sales:sales_revenue",   "Income:Other:other_income",
                            "Expenses:Other:other_expense", "Expenses:Rent:rent"};
  std::mt19937 random(7);
  std::ostringstream text;
  for (int index = 0; index < kTransactions; ++index) {
    char date[16];
    // Days stop at 28 so that the date exists in every month.
    std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + static_cast<int>(random() % 12),
                  1 + static_cast<int>(random() % 28));
    text << date << " Transaction " << index << "\n";
    const int postings = 2 + static_cast<int>(random() % 3);
    int64_t sum = 0;
    // Writes all postings but the last. With three postings of which the first two are 500 and 700
    // cents, the sum is 1200 and the closing posting becomes "USD -12.00".
    for (int posting = 0; posting + 1 < postings; ++posting) {
      // Starting at 1 rules out zero amounts, which also keeps the closing posting below zero.
      const int64_t cents = 1 + static_cast<int64_t>(random() % 100000);
      sum += cents;
      text << "    " << accounts[random() % 6] << "  " << usd(cents) << "\n";
    }
    text << "    " << accounts[random() % 6] << "  " << usd(-sum) << "\n\n";
  }
  return text.str();
}

// Resolves the last part of a journal account name to a row id, accepting either the bare code or
// a code of the form chart:...:segment. Group accounts are excluded. A missing account throws
// rather than letting lines be written against id 0.
int64_t accountId(sqlite3* db, const std::string& segment) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id FROM accounts WHERE is_group = 0 AND (code = ?1 OR code LIKE "
                     "'chart:%:' || ?1) LIMIT 1",
                     -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, segment.c_str(), -1, SQLITE_TRANSIENT);
  int64_t id = 0;
  if (sqlite3_step(statement) == SQLITE_ROW)
    id = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  if (id == 0)
    throw std::runtime_error("no account " + segment);
  return id;
}

// The same rows books import writes (journal, entry, lines), by plain prepared statements.
void plainInsert(const std::filesystem::path& file, const app::PlainTextJournal& journal,
                 bool dropTriggers) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  if (dropTriggers) {
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1, &list,
                       nullptr);
    std::vector<std::string> names;
    while (sqlite3_step(list) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    for (const std::string& name : names)
      exec(db, "DROP TRIGGER \"" + name + "\"");
  }
  std::map<std::string, int64_t> accounts;
  {
    Statement journalRow(db,
                         "INSERT INTO accountant_journals (sync_id, effective_on, purpose, "
                         "fact_json, evidence_ref) VALUES (?, ?, 'adjustment', ?, ?)");
    Statement entry(db,
                    "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
                    "effective_at, description, purpose) VALUES (?, 'accountant_journal', ?, "
                    "'adjustment', ?, ?, 'adjustment')");
    Statement line(db,
                   "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, line_index, "
                   "direction, amount_minor, currency, base_amount_minor, base_currency) "
                   "VALUES (?, ?, ?, ?, ?, ?, 'USD', ?, 'USD')");
    exec(db, "BEGIN IMMEDIATE");
    int count = 0;
    const std::vector<std::string> syncIds = app::booksTransactionSyncIds(journal);
    for (const app::JournalTransaction& transaction : journal.transactions) {
      const std::string& syncId = syncIds[static_cast<std::size_t>(count)];
      journalRow.text(1, syncId);
      journalRow.text(2, transaction.date);
      journalRow.text(3, "{}");
      journalRow.text(4, "Journal line " + std::to_string(transaction.line));
      journalRow.step();
      const int64_t journalId = sqlite3_last_insert_rowid(db);
      const std::string entrySyncId =
          "je-accountant_journal-" + std::to_string(journalId) + "-adjustment";
      entry.text(1, entrySyncId);
      entry.integer(2, journalId);
      entry.text(3, transaction.date);
      entry.text(4, transaction.description);
      entry.step();
      const int64_t entryId = sqlite3_last_insert_rowid(db);
      int index = 0;
      for (const app::JournalPosting& posting : transaction.postings) {
        const std::string segment = posting.account.substr(posting.account.rfind(':') + 1);
        auto found = accounts.find(segment);
        if (found == accounts.end())
          found = accounts.emplace(segment, accountId(db, segment)).first;
        line.text(1, "jl-accountant_journal-" + std::to_string(journalId) + "-adjustment-" +
                         std::to_string(index + 1));
        line.integer(2, entryId);
        line.integer(3, found->second);
        line.integer(4, index++);
        line.text(5, posting.units > 0 ? "debit" : "credit");
        line.integer(6, std::llabs(posting.units));
        line.integer(7, std::llabs(posting.units));
        line.step();
      }
      if (++count % kBatch == 0) {
        exec(db, "COMMIT");
        exec(db, "BEGIN IMMEDIATE");
      }
    }
    exec(db, "COMMIT");
  }
  sqlite3_close(db);
}

// Deletes and re-inserts the lines of the first kReposts entries, as a baseline for re-posting.
void plainRepost(const std::filesystem::path& file) {
  // Works in a single transaction, and the copy must be made before the delete. Both SELECT *
  // steps carry the rows over whole, ids included, and rely on the temporary table having the same
  // column order. The table disappears with the connection.
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  exec(db, "BEGIN IMMEDIATE");
  exec(db, "CREATE TEMP TABLE saved AS SELECT * FROM journal_lines WHERE journal_entry_id <= " +
               std::to_string(kReposts));
  exec(db, "DELETE FROM journal_lines WHERE journal_entry_id <= " + std::to_string(kReposts));
  exec(db, "INSERT INTO journal_lines SELECT * FROM saved");
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// Grants every permission, so the in-process import needs no user or role set up.
class AllowAll final : public app::PermissionCheck {
 public:
  bool allows(std::string_view, std::string_view) const override { return true; }
};
// Drops audit records, so the in-process time contains no cost for storing them.
class NoAudit final : public app::MutationAudit {
 public:
  void record(app::TransactionContext&, const app::MutationAuditRecord&) override {}
};

// n transactions, each posting to an account of its own that no chart has.
std::string newAccountsJournal(int count) {
  std::ostringstream text;
  for (int index = 0; index < count; ++index) {
    text << "2024-03-01 Transaction " << index << "\n    Expenses:Generated:Account " << index
         << "  USD 1.00\n    Assets:Cash:cash_on_hand\n\n";
  }
  return text.str();
}

// Importing journals that create 2,500, 5,000 and 10,000 accounts: the time per account should
// stay about the same (the chart is matched through an index in memory, not a query per lookup).
void benchNewAccounts(const std::filesystem::path& database, const std::filesystem::path& folder,
                      const std::string& name) {
  AllowAll permissions;
  NoAudit audit;
  app::DomainServices services;
  services.permissions = &permissions;
  services.audit = &audit;
  services.clock = &SystemClock::instance();
  std::string line = name + ":";
  for (const int count : {2'500, 5'000, 10'000}) {
    const std::filesystem::path copy = folder / ("new-accounts-" + std::to_string(count) + ".db");
    std::filesystem::copy_file(database, copy);
    app::DirectDatabase directDatabase(copy);
    const app::PlainTextJournal journal = app::parsePlainTextJournal(newAccountsJournal(count));
    app::BooksImportOptions options;
    options.batchSize = kBatch;
    app::BooksImportResult result;
    const double seconds = bench::timeSeconds([&] {
      result = app::importBooks([&](const auto& work) { directDatabase.transaction(work); },
                                journal, services, options);
    });
    if (result.accountsCreated != static_cast<std::size_t>(count) + 1)
      throw std::runtime_error("the new accounts bench created " +
                               std::to_string(result.accountsCreated) + " accounts");
    char figures[96];
    std::snprintf(figures, sizeof figures, " %d=%.3fs (%.0fus an account)", count, seconds,
                  seconds * 1e6 / count);
    line += figures;
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string importName = "books_import_100000";
  const std::string repostName = "books_repost_10000";
  const std::string newAccountsName = "books_new_accounts";
  if (!bench::selected(argc, argv, importName) && !bench::selected(argc, argv, repostName) &&
      !bench::selected(argc, argv, newAccountsName))
    return 0;
  testing::TempDir root;
  testing::ScopedXdgHome home(root.path());
  setenv("KESTROVA_SECURE_STORAGE", "file", 1);
  if (run(kestrovaCommand("workspace activate > /dev/null")) != 0 ||
      run(kestrovaCommand("books export > /dev/null")) != 0)
    throw std::runtime_error("cannot set up the workspace");
  std::filesystem::path database;
  {
    cli::CommandLineWorkspaces workspaces(AppPaths::fromEnvironment());
    app::DatabaseRuntime& runtime = workspaces.pageFor(std::nullopt).database();
    database = AppPaths::fromEnvironment().roamingData / runtime.getActiveDatabaseName();
    runtime.closeDatabase();
  }
  const auto copy = [&](const std::string& name) {
    const std::filesystem::path target = root.path() / name;
    std::filesystem::copy_file(database, target);
    return target;
  };
  const std::filesystem::path plain = copy("plain.db");
  const std::filesystem::path plainNoTriggers = copy("plain-no-triggers.db");
  const std::filesystem::path direct = copy("direct.db");
  if (bench::selected(argc, argv, newAccountsName))
    benchNewAccounts(database, root.path(), newAccountsName);
  if (!bench::selected(argc, argv, importName) && !bench::selected(argc, argv, repostName))
    return 0;

  const std::string journalText = generatedJournal();
  const std::filesystem::path journalFile = root.path() / "books.journal";
  std::ofstream(journalFile) << journalText;

  app::PlainTextJournal journal;
  const double parse =
      bench::timeSeconds([&] { journal = app::parsePlainTextJournal(journalText); });
  const double ours = bench::timeSeconds([&] {
    if (run(kestrovaCommand("books import '" + journalFile.string() + "' --batch " +
                            std::to_string(kBatch) + " > /dev/null")) != 0)
      throw std::runtime_error("kestrova books import failed");
  });
  const double baseline = bench::timeSeconds([&] { plainInsert(plain, journal, false); });
  const double withoutTriggers =
      bench::timeSeconds([&] { plainInsert(plainNoTriggers, journal, true); });
  bench::printComparison(importName, ours, baseline);

  AllowAll permissions;
  NoAudit audit;
  app::DomainServices services;
  services.permissions = &permissions;
  services.audit = &audit;
  app::DirectDatabase directDatabase(direct);
  app::BooksImportOptions options;
  options.batchSize = kBatch;
  const double inProcess = bench::timeSeconds([&] {
    app::importBooks([&](const auto& work) { directDatabase.transaction(work); }, journal, services,
                     options);
  });
  std::printf(
      "%s where: parse=%.3f in_process_import=%.3f process_and_bridge=%.3f "
      "plain_inserts=%.3f of_which_triggers=%.3f\n",
      importName.c_str(), parse, inProcess, ours - inProcess - parse, baseline,
      baseline - withoutTriggers);

  const double repost = bench::timeSeconds([&] {
    for (int start = 1; start <= kReposts; start += 1000) {
      directDatabase.transaction([&](app::TransactionContext& tx) {
        for (int id = start; id < start + 1000 && id <= kReposts; ++id)
          app::rebuildPostingForSource(tx, "accountant_journal", id);
      });
    }
  });
  const double plainRepostTime = bench::timeSeconds([&] { plainRepost(plain); });
  bench::printComparison(repostName, repost, plainRepostTime);
  return 0;
}
