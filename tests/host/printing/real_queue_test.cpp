// The real helper on a real CUPS queue. The test starts a private scheduler of its own (its own
// configuration, spool and socket in the test's folder) with queues whose "printer" is a file,
// so nothing leaves the machine. Where no scheduler can be started the tests are skipped with a
// message saying why.
#include <cups/cups.h>
#include <fstream>

#include "base/base64.h"
#include "host/printing/helper_runner.h"
#include "printing_fixture.h"
#include "testing/private_cups_scheduler.h"

namespace kestrova::host::testing_printing {
namespace {

constexpr const char* kReject = "/usr/sbin/cupsreject";

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class RealQueueTest : public PrintingHostTest {
 protected:
  void SetUp() override {
    const std::string unavailable = cups_.start();
    if (!unavailable.empty())
      GTEST_SKIP() << unavailable << ": real-queue printing is not tested here";
    addQueue("Roll", "roll.ppd");
    addQueue("A4Only", "a4.ppd");
    host_ = makeHost(KESTROVA_PRINT_HELPER_BUILD_PATH);  // the helper built with the project
  }

  void addQueue(const std::string& name, const std::string& driver) {
    const std::string ppd = driver == "a4.ppd"       ? testing::PrivateCupsScheduler::rollPpd(false)
                            : driver == "no-pdf.ppd" ? testing::PrivateCupsScheduler::rollPpd(
                                                           true, "application/vnd.kestrova-test")
                                                     : testing::PrivateCupsScheduler::rollPpd(true);
    ASSERT_NO_THROW(cups_.addQueue(name, ppd));
  }

  // The spooler's jobs of a queue once they have all finished.
  std::vector<std::pair<std::string, ipp_jstate_t>> finishedJobs(const std::string& queue) {
    std::vector<std::pair<std::string, ipp_jstate_t>> result;
    for (const auto& job : cups_.finishedJobs(queue))
      result.emplace_back(job.title, static_cast<ipp_jstate_t>(job.state));
    return result;
  }

  // Runs the helper's print on a PNG of width × height pixels with the request's other members.
  HelperResult printImage(int width, int height, Json request) {
    const auto image = temp_.path() / "image.png";
    writeFile(image, makePng(width, height));
    request["image"] = image.string();
    const auto requestFile = temp_.path() / "request.json";
    writeFile(requestFile, request.dump());
    return HelperRunner(KESTROVA_PRINT_HELPER_BUILD_PATH)
        .run({"print"}, {{"DOVIK_PRINT_REQUEST", requestFile}});
  }

  // The page sizes (in points) of the PDF the queue's device received.
  std::vector<std::pair<double, double>> printedPages(const std::string& queue) {
    EXPECT_EQ(cups_.printedBytes(queue).substr(0, 5), "%PDF-");
    return cups_.printedPages(queue);
  }

  testing::PrivateCupsScheduler cups_{temp_.path()};
};

TEST_F(RealQueueTest, ReceiptPrintsAtItsExactPaperSize) {
  Json configuration = receiptConfiguration();
  configuration["printerId"] = "Roll";
  configure(configuration);
  const std::string id = newAttemptId();
  reserve(receiptAttempt(id, "sale-real", "original", configuration));
  const Json attempt = invoke("printing_submit", submitArgs(id));
  ASSERT_EQ(attempt["status"], "accepted") << attempt.dump();
  ASSERT_TRUE(attempt["jobId"].is_string());

  const auto jobs = finishedJobs("Roll");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].first, "Dovik-" + id);
  EXPECT_EQ(jobs[0].second, IPP_JSTATE_COMPLETED);
  // 58 mm → 229/100 in (164.88 pt); 200 px at 203 dpi = 25.02 mm → 99/100 in (71.28 pt). The
  // spooler's PDF filter writes whole points.
  const auto pages = printedPages("Roll");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].first, 164.88, 1.0);
  EXPECT_NEAR(pages[0].second, 71.28, 1.0);
  EXPECT_FALSE(std::filesystem::exists(printingFolder() / id));
}

TEST_F(RealQueueTest, LabelImageBecomesOnePagePerBand) {
  const HelperResult result = printImage(400, 720,
                                         {{"printer", "Roll"},
                                          {"widthMm", 50},
                                          {"heightMm", 30},
                                          {"pageCount", 3},
                                          {"labels", true},
                                          {"jobName", "Dovik-labels"}});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(Json::parse(result.standardOutput)["status"], "accepted");
  ASSERT_EQ(finishedJobs("Roll").size(), 1u);
  // 50 mm → 197/100 in (141.84 pt), 30 mm → 118/100 in (84.96 pt), three pages.
  const auto pages = printedPages("Roll");
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& [width, height] : pages) {
    EXPECT_NEAR(width, 141.84, 1.0);
    EXPECT_NEAR(height, 84.96, 1.0);
  }
}

TEST_F(RealQueueTest, QueueThatCannotTakeTheJobFailsBeforeSending) {
  // A queue that takes the paper size but does not accept jobs: the spooler refuses to create
  // the job, so nothing was started and the failure is clean (not "unknown").
  addQueue("Refusing", "roll.ppd");
  const std::string reject = std::string(kReject) + " Refusing 2>/dev/null";
  ASSERT_EQ(std::system(reject.c_str()), 0);
  for (const std::string queue : {"A4Only", "NotInstalled", "Refusing"}) {
    Json configuration = receiptConfiguration();
    configuration["printerId"] = queue;
    configure(configuration);
    const std::string id = newAttemptId();
    reserve(receiptAttempt(id, "sale-" + queue, "original", configuration));
    const Json attempt = invoke("printing_submit", submitArgs(id));
    EXPECT_EQ(attempt["status"], "failed") << queue;
    EXPECT_EQ(attempt["errorCode"], "printing.queue_unavailable") << queue;
  }
  EXPECT_TRUE(finishedJobs("A4Only").empty());
  EXPECT_TRUE(finishedJobs("Refusing").empty());
}

TEST_F(RealQueueTest, AJobWhoseDocumentIsRefusedIsCancelledAndAnsweredUnknown) {
  // The spooler creates the job, then refuses its document (no filter takes PDF): the helper
  // cancels the job, so a half-sent receipt never prints later, and answers "unknown", since
  // something may have reached the spooler.
  addQueue("NoPdf", "no-pdf.ppd");
  const HelperResult result = printImage(400, 200,
                                         {{"printer", "NoPdf"},
                                          {"widthMm", 58},
                                          {"heightMm", 25},
                                          {"pageCount", 1},
                                          {"labels", false},
                                          {"jobName", "Dovik-refused"}});
  EXPECT_EQ(result.exitCode, 1) << result.standardOutput;
  EXPECT_EQ(Json::parse(result.standardOutput)["status"], "unknown");
  const auto jobs = finishedJobs("NoPdf");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].second, IPP_JSTATE_CANCELED);
}

TEST_F(RealQueueTest, DiscoveryListsTheInstalledQueues) {
  const Json items = invoke("printing_discover", Json::object());
  ASSERT_EQ(items.size(), 2u) << items.dump();
  EXPECT_EQ(items[0]["id"], "A4Only");
  EXPECT_EQ(items[1]["name"], "Roll");
  EXPECT_EQ(items[1]["connection"], (Json{{"kind", "other"}}));
  EXPECT_EQ(items[1]["capabilities"]["formats"], (Json{"png", "raster-pdf"}));
}

}  // namespace
}  // namespace kestrova::host::testing_printing
