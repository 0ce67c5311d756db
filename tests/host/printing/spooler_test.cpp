// Printing on installed queues with fake helper programs: the request file, the answer mapping,
// the time limit and discovery. No spooler is needed.
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <fstream>

#include "host/printing/paper_size.h"
#include "host/printing/printing_error.h"
#include "host/printing/queue_connection.h"
#include "host/printing/spooler_transport.h"
#include "printing_fixture.h"

namespace kestrova::host::testing_printing {
namespace {

class SpoolerTest : public PrintingHostTest {
 protected:
  // A helper that records its arguments, its request and the scratch files, then runs `answer`.
  std::filesystem::path fakeHelper(const std::string& name, const std::string& answer) {
    const auto log = temp_.path() / (name + ".log");
    return script(name, "echo \"$@\" >> '" + log.string() + "'\n" +
                            "cat \"$DOVIK_PRINT_REQUEST\" > '" + log.string() + ".request'\n" +
                            "ls \"$(dirname \"$DOVIK_PRINT_REQUEST\")\" > '" + log.string() +
                            ".files'\n" + answer);
  }
  std::string readLog(const std::string& name, const std::string& suffix = "") {
    std::ifstream in(temp_.path() / (name + ".log" + suffix));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Json submitWith(const std::filesystem::path& helper, std::chrono::milliseconds limit,
                  std::string* id = nullptr) {
    host_ = makeHost(helper, limit);
    configure();
    const std::string attemptId = newAttemptId();
    reserve(receiptAttempt(attemptId, "sale-" + attemptId));
    if (id != nullptr)
      *id = attemptId;
    return invoke("printing_submit", submitArgs(attemptId));
  }
};

TEST_F(SpoolerTest, HelperAnswersBecomeOutcomes) {
  struct Case {
    const char* name;
    const char* answer;
    const char* status;
    Json jobId;
    Json errorCode;
  };
  const std::vector<Case> cases = {
      {"accepted", R"(echo 'Warning: slow driver'; echo '{"status":"accepted","jobId":"42"}')",
       "accepted", "42", nullptr},
      {"accepted-crlf", R"(printf '{"status":"accepted","jobId":null}\r\n')", "accepted", nullptr,
       nullptr},
      {"accepted-exit-1", R"(echo '{"status":"accepted","jobId":"42"}'; exit 1)", "unknown",
       nullptr, "printing.outcome_unknown"},
      {"failed", R"(echo '{"status":"failed","jobId":null}'; exit 1)", "failed", nullptr,
       "printing.queue_unavailable"},
      {"unknown", R"(echo '{"status":"unknown","jobId":null}'; exit 1)", "unknown", nullptr,
       "printing.outcome_unknown"},
      {"silent", "exit 0", "unknown", nullptr, "printing.outcome_unknown"},
      {"garbage", "echo 'Printer unavailable'", "unknown", nullptr, "printing.outcome_unknown"},
      {"no-status", R"(echo '{"jobId":"42"}')", "unknown", nullptr, "printing.outcome_unknown"},
      {"accepted-without-job-id", R"(echo '{"status":"accepted"}')", "accepted", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string id;
    const Json attempt = submitWith(fakeHelper(c.name, c.answer), kHelperTimeLimit, &id);
    EXPECT_EQ(attempt["status"], c.status) << c.name;
    EXPECT_EQ(attempt["jobId"], c.jobId) << c.name;
    EXPECT_EQ(attempt["errorCode"], c.errorCode) << c.name;
    EXPECT_EQ(attempt["outputHash"], receiptArtifact()["outputHash"]) << c.name;
    EXPECT_EQ(attempt["rendererVersion"], "raster-4") << c.name;
    // What is stored is what was answered, and the scratch folder is gone.
    const Json stored = invoke("printing_read", {{"request", {{"scope", kScope}}}})["attempts"][0];
    EXPECT_EQ(stored["status"], c.status) << c.name;
    EXPECT_EQ(stored["errorCode"], c.errorCode) << c.name;
    EXPECT_FALSE(std::filesystem::exists(printingFolder() / id)) << c.name;
    EXPECT_EQ(readLog(c.name), "print\n") << c.name;
  }
}

TEST_F(SpoolerTest, RequestFileAndScratchFiles) {
  std::string id;
  const auto helper = fakeHelper("request", R"(echo '{"status":"accepted","jobId":"9"}')");
  submitWith(helper, kHelperTimeLimit, &id);
  const Json request = Json::parse(readLog("request", ".request"));
  const Json artifact = receiptArtifact();
  EXPECT_EQ(request, (Json{{"printer", kQueue},
                           {"image", (printingFolder() / id / "receipt.png").string()},
                           {"widthMm", 58},
                           {"heightMm", artifact["heightMm"]},
                           {"pageCount", 1},
                           {"labels", false},
                           {"jobName", "Dovik-" + id}}));
  EXPECT_EQ(readLog("request", ".files"), "receipt.pdf\nreceipt.png\nrequest.json\n");
}

TEST_F(SpoolerTest, HelperPastTheTimeLimitIsKilledAndTheOutcomeIsUnknown) {
  // The production limit is 30 s; the seam lets this run in a fraction of a second. The helper
  // starts a child of its own, which the kill must reach too (it holds the output pipe).
  const auto childPid = temp_.path() / "child.pid";
  const auto helper =
      fakeHelper("sleeper", "sleep 30 & echo $! > '" + childPid.string() + "'\nwait");
  const Json attempt = submitWith(helper, std::chrono::milliseconds(300));
  // The helper's own child is gone too (at most a zombie waiting for its new parent).
  std::ifstream pidFile(childPid);
  std::string pid;
  ASSERT_TRUE(std::getline(pidFile, pid)) << "the helper did not start its child";
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string statLine;
  if (std::getline(stat, statLine)) {
    EXPECT_EQ(statLine.substr(statLine.rfind(')') + 2, 1), "Z") << statLine;
  }
  EXPECT_EQ(attempt["status"], "unknown");
  EXPECT_EQ(attempt["errorCode"], "printing.outcome_unknown");
  EXPECT_EQ(HelperRunner(helper).program(), helper);
  EXPECT_EQ(kHelperTimeLimit, std::chrono::seconds(30));
}

TEST_F(SpoolerTest, HelperThatCannotStartGivesUnknown) {
  const Json attempt = submitWith(temp_.path() / "missing-helper", kHelperTimeLimit);
  EXPECT_EQ(attempt["status"], "unknown");
  EXPECT_EQ(attempt["errorCode"], "printing.outcome_unknown");
}

TEST_F(SpoolerTest, HelperIsReapedWhenWaitingForItFails) {
  std::atomic<pid_t> child{0};
  const HelperRunner runner(script("waits", "sleep 30"), kHelperTimeLimit,
                            [&child](pid_t pid, int* status, int options) -> pid_t {
                              child = pid;
                              if ((options & WNOHANG) != 0) {
                                errno = EINVAL;  // polling the child fails
                                return -1;
                              }
                              return ::waitpid(pid, status, options);
                            });
  try {
    runner.run({"print"});
    FAIL() << "the run succeeded";
  } catch (const PrintingError& error) {
    EXPECT_STREQ(error.what(), "printing.queue_unavailable");
  }
  ASSERT_GT(child.load(), 0);
  errno = 0;
  EXPECT_EQ(::waitpid(child.load(), nullptr, WNOHANG), -1);  // no zombie is left behind
  EXPECT_EQ(errno, ECHILD);
}

TEST(PrintHelperPath, OnlyTheVariableOrBesideTheExecutable) {
  struct Case {
    const char* variable;
    std::filesystem::path expected;
  };
  const std::filesystem::path executable = "/opt/kestrova/bin/kestrova";
  const std::vector<Case> cases = {
      {"/usr/local/lib/kestrova/kestrova-print-helper",
       "/usr/local/lib/kestrova/kestrova-print-helper"},
      {nullptr, "/opt/kestrova/bin/kestrova-print-helper"},
      {"", "/opt/kestrova/bin/kestrova-print-helper"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(printHelperPath(c.variable, executable), c.expected)
        << (c.variable ? c.variable : "unset");
}

TEST_F(SpoolerTest, UnknownAndFinishedOutcomesAreNeverResent) {
  const std::vector<std::pair<std::string, std::string>> helpers = {
      {"once-unknown", R"(echo '{"status":"unknown","jobId":null}'; exit 1)"},
      {"once-accepted", R"(echo '{"status":"accepted","jobId":"1"}')"},
  };
  for (const auto& [name, answer] : helpers) {
    const auto helper = fakeHelper(name, answer);
    std::string id;
    const Json first = submitWith(helper, kHelperTimeLimit, &id);
    const Json again = invoke("printing_submit", submitArgs(id));
    EXPECT_EQ(again, first) << name;
    EXPECT_EQ(readLog(name), "print\n") << name;  // the helper ran once
    // A reopened store does not resend it either.
    host_ = makeHost(helper);
    EXPECT_EQ(invoke("printing_submit", submitArgs(id)), first) << name;
    EXPECT_EQ(readLog(name), "print\n") << name;
  }
}

TEST_F(SpoolerTest, DiscoveryListsQueuesWithDefaultCapabilities) {
  host_ = makeHost(fakeHelper(
      "list",
      R"(echo '[{"id":"Front","name":"Front","connection":{"kind":"usb"}},{"id":"Tag","name":"Tag","connection":{"kind":"network","address":"10.0.0.5:9100"},"capabilities":{"formats":["png"]}}]')"));
  const Json items = invoke("printing_discover", Json::object());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (Json{{"id", "Front"},
                            {"name", "Front"},
                            {"connection", {{"kind", "usb"}}},
                            {"capabilities",
                             {{"formats", {"png", "raster-pdf"}},
                              {"widths", nullptr},
                              {"status", "unavailable"},
                              {"cutting", "unknown"}}}}));
  EXPECT_EQ(items[1]["capabilities"], (Json{{"formats", {"png"}}}));
  EXPECT_EQ(readLog("list"), "list\n");

  const std::vector<std::pair<std::string, std::string>> failures = {
      {"exit 1", "printing.queue_unavailable"},
      {"echo '{\"id\":\"Front\"}'", "printing.queue_unavailable"},
      {"echo '[1]'", "printing.queue_unavailable"},
      {"sleep 30", "printing.queue_timeout"},
  };
  for (size_t i = 0; i < failures.size(); ++i) {
    host_ = makeHost(script("list-" + std::to_string(i), failures[i].first),
                     std::chrono::milliseconds(300));
    EXPECT_EQ(rejection(*host_, "printing_discover", Json::object()), failures[i].second)
        << failures[i].first;
  }
  host_ = makeHost(temp_.path() / "no-such-helper");
  EXPECT_EQ(rejection(*host_, "printing_discover", Json::object()), "printing.queue_unavailable");
}

TEST(PaperSize, HundredthsOfAnInch) {
  EXPECT_EQ(pageHundredthsOfInch(58, false), 229);  // 228.35, rounded up for receipts
  EXPECT_EQ(pageHundredthsOfInch(50, true), 197);   // 196.85, rounded for labels
  EXPECT_EQ(pageHundredthsOfInch(80, false), 315);  // 314.96
  EXPECT_EQ(pageHundredthsOfInch(30, true), 118);   // 118.11
  EXPECT_EQ(pageToleranceHundredths(true), 1);
  EXPECT_EQ(pageToleranceHundredths(false), 4);
}

TEST(QueueConnection, KindsFromDeviceUris) {
  struct Case {
    const char* uri;
    bool remote;
    bool pool;
    QueueConnection expected;
  };
  const std::vector<Case> cases = {
      {"socket://192.168.1.20:9100", false, false, {"network", "192.168.1.20:9100"}},
      {"ipp://[fe80::1]:631/ipp/print", false, false, {"network", "[fe80::1]:631"}},
      {"lpd://user:secret@printhost/queue", false, false, {"network", "printhost"}},
      {"smb://server/share", false, false, {"network", "server"}},
      {"socket://10.0.0.2:70000", false, false, {"network", "10.0.0.2"}},
      {"dnssd://Label%20Printer._ipp._tcp.local/", false, false, {"network", std::nullopt}},
      {"usb://Maker/Receipt?serial=1", false, false, {"usb", std::nullopt}},
      {"bluetooth://00:11:22:33:44:55", false, false, {"bluetooth", std::nullopt}},
      {"file:///tmp/out.prn", false, false, {"other", std::nullopt}},
      {"parallel:/dev/lp0", false, false, {"other", std::nullopt}},
      {"serial:/dev/ttyS0?baud=9600", false, false, {"other", std::nullopt}},
      {"", false, false, {"unknown", std::nullopt}},
      {"hp:/usb/Model", false, false, {"unknown", std::nullopt}},
      {"", true, false, {"network", "office:631"}},
      {"socket://192.168.1.20:9100", false, true, {"unknown", std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queueConnection(c.uri, c.remote, c.pool, "ipp://office:631/printers/Front"),
              c.expected)
        << c.uri;
  }
}

}  // namespace
}  // namespace kestrova::host::testing_printing
