// The trial balance, profit and loss and balance sheet through `kestrova report` (a whole process
// on books already stored by `kestrova books import`), side by side with (a) a plain
// `GROUP BY account` over the same lines straight through SQLite, in this process and as a
// sqlite3 process, and (b) `ledger balance` on the same journal file (skipped when ledger is
// missing). Books of 1,000, 10,000 and 100,000 transactions (about 2.5 lines each, 80 accounts,
// two years); each timing is the best of three runs, and the largest resident memory of each
// program is printed. An argument limits the sizes run ("1000", "10000", "100000").
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/side_by_side.h"
#include "testing/generated_books.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova;

// text in single quotes for the shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class Workspace {
 public:
  std::string environment() const {
    const std::string root = folder_.path().string();
    return "XDG_DATA_HOME=" + quoted(root + "/share") +
           " XDG_STATE_HOME=" + quoted(root + "/state") + " KESTROVA_SECURE_STORAGE=file ";
  }
  std::string kestrova(const std::string& arguments) const {
    return environment() + quoted(KESTROVA_EXECUTABLE) + " " + arguments;
  }
  std::filesystem::path database() const {
    return folder_.path() / "share" / "com.dovik-desk.app" / "doviklite.db";
  }
  std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

 private:
  testing::TempDir folder_;
};

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

// The best of three runs of a command line.
double bestSeconds(const std::string& command) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round)
    best = std::min(best, bench::timeSeconds([&] { run(command); }));
  return best;
}

// The largest resident memory of one run of the command line, in kilobytes.
long maxResidentKilobytes(const std::string& command, const std::filesystem::path& scratch) {
  run("/usr/bin/time -f %M -o " + quoted(scratch.string()) + " sh -c " + quoted(command) +
      " > /dev/null");
  std::ifstream in(scratch);
  long kilobytes = 0;
  in >> kilobytes;
  return kilobytes;
}

constexpr const char* kGroupBy =
    "SELECT account_id, sum(CASE direction WHEN 'debit' THEN base_amount_minor "
    "ELSE -base_amount_minor END) FROM journal_lines GROUP BY account_id";

double plainGroupBySeconds(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + database.string());
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    best = std::min(best, bench::timeSeconds([&] {
                      sqlite3_stmt* statement = nullptr;
                      sqlite3_prepare_v2(db, kGroupBy, -1, &statement, nullptr);
                      while (sqlite3_step(statement) == SQLITE_ROW) {
                      }
                      sqlite3_finalize(statement);
                    }));
  }
  sqlite3_close(db);
  return best;
}

bool available(const char* program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

void benchmark(int transactions) {
  Workspace workspace;
  run(workspace.kestrova("workspace activate > /dev/null"));
  const std::string journal = workspace.file("books.journal").string();
  std::ofstream(journal) << testing::generatedBooksJournal(transactions, 80);
  const double importSeconds = bench::timeSeconds([&] {
    run(workspace.kestrova("books import " + quoted(journal) + " --batch 5000 > /dev/null"));
  });
  const std::string size = std::to_string(transactions);
  std::printf("reports_%s import=%.3f\n", size.c_str(), importSeconds);

  const double groupBy = plainGroupBySeconds(workspace.database());
  const double groupByProcess =
      bestSeconds("sqlite3 -readonly " + quoted(workspace.database().string()) + " " +
                  quoted(kGroupBy) + " > /dev/null");
  const bool haveLedger = available("ledger");
  const double ledger =
      haveLedger ? bestSeconds("ledger -f " + quoted(journal) + " balance > /dev/null") : 0;
  if (!haveLedger)
    std::printf(
        "reports_%s ledger is not installed (scripts/packages/reports.txt): no ledger "
        "comparison\n",
        size.c_str());
  const std::filesystem::path scratch = workspace.file("memory.txt");
  for (const char* chosen :
       {"trial-balance --as-of 2024-12-31", "profit-and-loss --from 2023-01-01 --to 2024-12-31",
        "balance-sheet --as-of 2024-12-31"}) {
    const std::string report = chosen;
    const std::string command = workspace.kestrova("report " + report + " --format csv");
    const double ours = bestSeconds(command + " > /dev/null");
    const std::string name = "reports_" + size + "_" + report.substr(0, report.find(' '));
    bench::printComparison(name + "_vs_group_by_in_process", ours, groupBy);
    bench::printComparison(name + "_vs_group_by_process", ours, groupByProcess);
    if (haveLedger)
      bench::printComparison(name + "_vs_ledger", ours, ledger);
    std::printf("%s memory_kb=%ld\n", name.c_str(), maxResidentKilobytes(command, scratch));
  }
  std::printf("reports_%s sqlite3_memory_kb=%ld\n", size.c_str(),
              maxResidentKilobytes("sqlite3 -readonly " + quoted(workspace.database().string()) +
                                       " " + quoted(kGroupBy),
                                   scratch));
  if (haveLedger)
    std::printf("reports_%s ledger_memory_kb=%ld\n", size.c_str(),
                maxResidentKilobytes("ledger -f " + quoted(journal) + " balance", scratch));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    for (const int transactions : {1'000, 10'000, 100'000}) {
      if (argc < 2 || std::to_string(transactions) == argv[1])
        benchmark(transactions);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_reports: %s\n", error.what());
    return 1;
  }
}
