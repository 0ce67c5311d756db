// The database state's lock: which failures of a body leave it usable.
#include "host/database/desktop_sqlite_state.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace kestrova::host {
namespace {

// The rejection text of a call, "<accepted>", or "<other>" for anything but a CommandError.
template <typename Call>
std::string outcome(Call&& call) {
  try {
    call();
  } catch (const CommandError& error) {
    return error.what();
  } catch (...) {
    return "<other>";
  }
  return "<accepted>";
}

TEST(DesktopSqliteStateTest, AReadRunningOutOfMemoryFailsAloneButOtherFailuresPoison) {
  DesktopSqliteState state;
  const auto outOfMemory = [](DatabaseMap&) -> int { throw std::bad_alloc(); };
  const auto plainUse = [&] { state.withDatabases([](DatabaseMap& map) { return map.size(); }); };

  EXPECT_EQ(outcome([&] { state.readDatabases("Reading failed: ", outOfMemory); }),
            "Reading failed: out of memory");
  EXPECT_EQ(outcome(plainUse), "<accepted>");
  EXPECT_EQ(outcome([&] {
              state.readDatabases("Reading failed: ", [](DatabaseMap&) -> int {
                throw CommandError("Desktop database is not open.");
              });
            }),
            "Desktop database is not open.");
  EXPECT_EQ(outcome(plainUse), "<accepted>");

  // A read failing any other way, and a writing body running out of memory, may have left the
  // state half-changed: the lock is poisoned.
  EXPECT_EQ(outcome([&] {
              state.readDatabases("Reading failed: ", [](DatabaseMap&) -> int {
                throw std::runtime_error("unexpected");
              });
            }),
            "<other>");
  EXPECT_EQ(outcome(plainUse), "Desktop database lock is poisoned.");

  DesktopSqliteState writing;
  EXPECT_EQ(outcome([&] { writing.withDatabases(outOfMemory); }), "<other>");
  EXPECT_EQ(outcome([&] { writing.withDatabases([](DatabaseMap&) { return 0; }); }),
            "Desktop database lock is poisoned.");
}

}  // namespace
}  // namespace kestrova::host
