// Dispatch by exact name, record parsing and failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/core/command.h"
#include "host/core/dispatcher.h"
#include "host/core/request.h"

namespace kestrova::host {
namespace {

// Registers small commands on a Dispatcher and checks what a caller gets back: a result, or a
// CommandError whose text is compared word for word. The fixture's commands cover record parsing
// and the two kinds of failure, while the later tests build their own dispatchers to see which
// thread a body runs on. A Worker body runs on the calling thread unless that thread is inside a
// WindowThreadScope, in which case it moves to another one; an Inline body stays with the caller.
// dispatch returns after the body has finished, so the tests read what a body recorded straight
// afterwards.
std::string rejection(Dispatcher& dispatcher, const std::string& name, const Json& args) {
  try {
    dispatcher.dispatch(name, args);
  } catch (const CommandError& error) {
    // Only CommandError is turned into text. An exception of another type passes through and fails
    // the test, which shows that a failure was not translated.
    return error.what();
  }
  // A command that succeeds yields this marker, so a comparison with an expected text fails
  // readably.
  return "<no rejection>";
}

// Each test gets a new dispatcher with the same three commands. The counter is a member because
// the command's body captures the fixture.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A command shaped like the lease commands: a record with a string, a u64 and optionals.
    dispatcher.add(Command{"test_lease", Execution::Worker, [this](const Json& args) {
                             const auto request = RecordReader::request("test_lease", args);
                             const std::string name = request.string("databaseName");
                             const uint64_t generation = request.u64("connectionGeneration");
                             const auto token = request.optionalString("leaseToken");
                             // Counted only after all three fields have been read, so a count of
                             // zero proves that the record was rejected before the command did
                             // anything.
                             ++bodiesRun;
                             // The members are set in the order name, generation, token, and a
                             // test below compares the dumped text, so changing this order breaks
                             // it.
                             Json result = Json::object();
                             result["name"] = name;
                             result["generation"] = generation;
                             // Both branches are wrapped in Json to give the conditional one type.
                             // An absent token and an explicit null both come out as null.
                             result["token"] = token ? Json(*token) : Json(nullptr);
                             return result;
                           }});
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    dispatcher.add(Command{"test_throws", Execution::Worker, [](const Json&) -> Json {
                             throw std::runtime_error("index out of bounds");
                           }});
    // A CommandError carries a text meant for the caller and arrives unchanged, whereas the
    // runtime_error above gets the background task prefix.
    dispatcher.add(Command{"test_rejects", Execution::Inline, [](const Json&) -> Json {
                             throw CommandError("Desktop database is not open.");
                           }});
  }

  Dispatcher dispatcher;
  std::atomic<int> bodiesRun{0};
};

TEST_F(DispatchTest, UnknownCommandNamesTheCommand) {
  EXPECT_EQ(rejection(dispatcher, "desktop_print_document", Json::object()),
            "Command desktop_print_document not found");
  // Names are matched with their case: "test_lease" is registered, yet the upper-case form is not
  // found.
  EXPECT_EQ(rejection(dispatcher, "TEST_LEASE", Json::object()), "Command TEST_LEASE not found");
}

TEST_F(DispatchTest, ExtraMembersAreIgnored) {
  // "extra" is not read by the command and does not disturb it; the null leaseToken counts as no
  // token.
  const Json args = Json::parse(
      R"({"request":{"databaseName":"a.db","connectionGeneration":7,"extra":[1,2],"leaseToken":null}})");
  const Json result = dispatcher.dispatch("test_lease", args);
  EXPECT_EQ(result.dump(), R"({"name":"a.db","generation":7,"token":null})");
}

TEST_F(DispatchTest, MissingOrMistypedMembersRejectBeforeAnyWork) {
  // Each pair is the argument text and the full rejection it must cause. The cases go from the
  // outside in: no request, a request that is not a record, a missing field, then fields of the
  // wrong type. For the u64, −1, 1.5 and "1" are all refused with the same text, so nothing is
  // rounded or converted from a string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})",
       "invalid args `request` for command `test_lease`: command test_lease missing required key "
       "request"},
      {R"({"request":[]})",
       "invalid args `request` for command `test_lease`: invalid type: expected a record"},
      {R"({"request":{"connectionGeneration":1}})",
       "invalid args `request` for command `test_lease`: missing field `databaseName`"},
      {R"({"request":{"databaseName":5,"connectionGeneration":1}})",
       "invalid args `request` for command `test_lease`: invalid type for field `databaseName`: "
       "expected a string"},
      {R"({"request":{"databaseName":"a","connectionGeneration":-1}})",
       "invalid args `request` for command `test_lease`: invalid type for field "
       "`connectionGeneration`: expected u64"},
      {R"({"request":{"databaseName":"a","connectionGeneration":1.5}})",
       "invalid args `request` for command `test_lease`: invalid type for field "
       "`connectionGeneration`: expected u64"},
      {R"({"request":{"databaseName":"a","connectionGeneration":"1"}})",
       "invalid args `request` for command `test_lease`: invalid type for field "
       "`connectionGeneration`: expected u64"},
      {R"({"request":{"databaseName":"a","connectionGeneration":1,"leaseToken":3}})",
       "invalid args `request` for command `test_lease`: invalid type for field `leaseToken`: "
       "expected a string"},
  };
  for (const auto& [args, text] : cases) {
    EXPECT_EQ(rejection(dispatcher, "test_lease", Json::parse(args)), text) << args;
  }
  // Has to come before the accepted call below, which raises the count to 1.
  EXPECT_EQ(bodiesRun.load(), 0);
  // The largest u64 is accepted.
  const Json result = dispatcher.dispatch(
      "test_lease",
      Json::parse(
          R"({"request":{"databaseName":"a","connectionGeneration":18446744073709551615}})"));
  // This is 2^64 − 1, which neither a signed 64-bit integer nor a double can hold exactly, so it
  // shows that the value is carried as unsigned all the way.
  EXPECT_EQ(result["generation"].get<uint64_t>(), 18446744073709551615u);
}

TEST_F(DispatchTest, FailingBodyRejectsAndTheHostKeepsServing) {
  EXPECT_EQ(rejection(dispatcher, "test_throws", Json::object()),
            "Desktop background task failed: index out of bounds");
  EXPECT_EQ(rejection(dispatcher, "test_rejects", Json::object()), "Desktop database is not open.");
  const Json args = Json::parse(R"({"request":{"databaseName":"b","connectionGeneration":1}})");
  // The same dispatcher still answers after both failures.
  EXPECT_EQ(dispatcher.dispatch("test_lease", args)["name"], "b");
}

// Two callers enter the same command at once, and the test passes only if both bodies are inside
// together. Neither caller is a window thread, so a lock held by dispatch around the body would be
// enough to fail it.
TEST_F(DispatchTest, CommandsRunConcurrentlyOnWorkers) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  dispatcher.add(Command{"test_slow", Execution::Worker, [&](const Json&) {
                           const int now = ++inside;
                           int seen = most.load();
                           // Raises the maximum without losing a larger value stored by the other
                           // thread. When the exchange fails, seen is reloaded and the loop ends
                           // if it is already at least now.
                           while (now > seen && !most.compare_exchange_weak(seen, now)) {
                           }
                           // Wait until a second command is inside too (bounded).
                           for (int i = 0; i < 2000 && most.load() < 2; ++i) {
                             // Up to 2000 waits of a millisecond. If the bodies ran one after the
                             // other, the first would give up and leave, the second would again
                             // count 1, and the check on the maximum would fail instead of
                             // hanging.
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           }
                           --inside;
                           return Json(true);
                         }});
  std::thread other([&] { dispatcher.dispatch("test_slow", Json::object()); });
  dispatcher.dispatch("test_slow", Json::object());
  // Joined before the maximum is read and before the counters, which the body holds by reference,
  // go out of scope.
  other.join();
  EXPECT_EQ(most.load(), 2);
}

TEST(DispatcherThreads, WorkerBodiesLeaveOnlyTheWindowThread) {
  Dispatcher dispatcher;
  // A plain variable is enough, because each dispatch has finished its body before the next line
  // reads it.
  std::thread::id ranOn;
  dispatcher.add(Command{"test_where", Execution::Worker, [&ranOn](const Json&) {
                           ranOn = std::this_thread::get_id();
                           return Json(nullptr);
                         }});
  dispatcher.add(Command{"test_inline_where", Execution::Inline, [&ranOn](const Json&) {
                           ranOn = std::this_thread::get_id();
                           return Json(nullptr);
                         }});
  dispatcher.dispatch("test_where", Json::object());
  EXPECT_EQ(ranOn, std::this_thread::get_id());  // a background caller runs the body itself
  {
    // Marks this thread as the window thread until the end of the block; the same Worker command
    // now has to run elsewhere.
    WindowThreadScope window;
    dispatcher.dispatch("test_where", Json::object());
    EXPECT_NE(ranOn, std::this_thread::get_id());  // never on the window thread
    dispatcher.dispatch("test_inline_where", Json::object());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    try {
      dispatcher.add(Command{"test_fails", Execution::Worker,
                             [](const Json&) -> Json { throw std::runtime_error("boom"); }});
      dispatcher.dispatch("test_fails", Json::object());
      // Reached only if dispatch returned normally. The error thrown on the worker has to cross
      // back to the waiting caller as a CommandError.
      FAIL();
    } catch (const CommandError& error) {
      EXPECT_STREQ(error.what(), "Desktop background task failed: boom");
    }
  }
  // The mark ends with the scope, even after a failed command.
  EXPECT_FALSE(WindowThreadScope::active());
}

TEST(DispatcherThreads, AWorkerThatCannotStartRejectsAndItsBodyNeverRuns) {
  // The first thread start fails as when the system has no threads left; later ones work.
  std::atomic<int> starts{0};
  auto pool = std::make_unique<WorkerPool>(64, [&starts](std::function<void()> body) {
    // Only the first start throws; the second dispatch finds a pool that can start threads again.
    if (++starts == 1)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  Dispatcher dispatcher(std::move(pool));
  std::vector<std::string> ran;
  std::mutex ranMutex;
  dispatcher.add(Command{"test_record", Execution::Worker, [&](const Json& args) {
                           std::lock_guard<std::mutex> lock(ranMutex);
                           ran.push_back(args.at("name").get<std::string>());
                           return Json(nullptr);
                         }});
  {
    // Without this scope the body would run on the calling thread, no worker would be started and
    // the prepared failure would never happen.
    WindowThreadScope window;
    const std::string text = rejection(dispatcher, "test_record", Json{{"name", "refused"}});
    // rfind with position 0 tests for a prefix. The rest of the text is the system's own wording,
    // which differs between platforms.
    EXPECT_EQ(text.rfind("Desktop background task failed: cannot start a worker thread: ", 0), 0u)
        << text;
    // Gives the pool a working thread: had the refused body stayed in a queue, it could run now
    // and would show up in the list.
    dispatcher.dispatch("test_record", Json{{"name", "accepted"}});
  }
  std::lock_guard<std::mutex> lock(ranMutex);
  EXPECT_EQ(ran, std::vector<std::string>{"accepted"});  // the refused body never ran later
}

TEST(DispatcherRegistration, DuplicateNameIsAProgrammingError) {
  Dispatcher dispatcher;
  dispatcher.add(Command{"x", Execution::Inline, [](const Json&) { return Json(); }});
  // A logic_error and not a CommandError, since a second registration is a mistake in the program
  // and not something to report to a caller.
  EXPECT_THROW(dispatcher.add(Command{"x", Execution::Inline, [](const Json&) { return Json(); }}),
               std::logic_error);
}

}  // namespace
}  // namespace kestrova::host
