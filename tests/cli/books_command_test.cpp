// kestrova books import and export as a separate process: what reaches the file system (folders,
// binary files, line ends, includes) and what the command says about it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::runKestrova;
using testing::shellQuoted;

class BooksCommandTest : public testing::ActivatedWorkspaceTest {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::filesystem::path file = root.path() / "books" / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

  testing::ProcessResult import(const std::string& file) {
    return runKestrova("books import " + shellQuoted(file), "", root);
  }

  // The transaction headers of the workspace's export.
  std::size_t exportedTransactions() {
    const testing::ProcessResult exported = runKestrova("books export", "", root);
    EXPECT_EQ(exported.status, 0) << exported.err;
    std::size_t count = 0;
    for (std::size_t at = exported.out.find("\n20"); at != std::string::npos;
         at = exported.out.find("\n20", at + 1))
      ++count;
    return count;
  }
};

TEST_F(BooksCommandTest, WhatIsNoTextJournalIsRefusedAndNothingIsWritten) {
  const std::string sale = "2024-01-01 Sale\n  Assets:Till  USD 5\n  Income:Sales\n";
  std::string cr = sale;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  struct Case {
    std::string name;
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"folder", (root.path() / "books").string(), "is no journal file (not a regular file)"},
      {"missing", (root.path() / "books" / "none.journal").string(), ": no such file"},
      {"NUL bytes", write("zeros.journal", std::string(64, '\0')),
       "Line 1: The journal holds a NUL byte: it is no text file"},
      {"CR line ends", write("mac.journal", cr),
       "Line 1: A line ends in a lone carriage return; save the journal with LF or CRLF line "
       "ends"},
      {"include outside", write("out.journal", "include ../elsewhere.journal\n" + sale),
       "Line 1: include ../elsewhere.journal: a path with .. is not followed"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const testing::ProcessResult result = import(test.file);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_THAT(result.err, HasSubstr(test.message));
    EXPECT_THAT(result.out, Not(HasSubstr("Transactions:")));
  }
  EXPECT_EQ(exportedTransactions(), 0u);
}

TEST_F(BooksCommandTest, IncludesAreFollowedAndPeriodicRulesSkippedWithANote) {
  const std::string sale = "2024-01-01 Sale\n  Assets:Till  USD 5\n  Income:Sales\n";
  write("2024/january.journal", sale);
  const std::string main = write("main.journal",
                                 "~ monthly\n  Expenses:Rent  USD 100\n  Assets:Bank\n\n"
                                 "include 2024/january.journal\n\n" +
                                     sale);
  const testing::ProcessResult result = import(main);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Transactions: 2 (posted 2, already present 0"));
  EXPECT_THAT(result.out, HasSubstr("Periodic rules ignored: 1 (they only forecast; nothing of "
                                    "them is posted)\n"));
  EXPECT_EQ(exportedTransactions(), 2u);
}

}  // namespace
}  // namespace kestrova
