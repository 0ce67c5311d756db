// The real helper on a real CUPS queue. The test starts a private scheduler of its own (its own
// configuration, spool and socket in the test's folder) with queues whose "printer" is a file,
// so nothing leaves the machine. Where no scheduler can be started the tests are skipped with a
// message saying why.
#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "base/base64.h"
#include "host/printing/helper_runner.h"
#include "printing_fixture.h"

namespace kestrova::host::testing_printing {
namespace {

constexpr const char* kScheduler = "/usr/sbin/cupsd";
constexpr const char* kAdmin = "/usr/sbin/lpadmin";
constexpr const char* kReject = "/usr/sbin/cupsreject";

// A driver description for a roll or label printer that takes any page size from 0.5 in up and
// passes the job's PDF through to its device. With customSizes false it knows one fixed size.
// documentFormat is what its one filter takes: a format nothing converts PDF to makes the spooler
// refuse the document after it created the job.
std::string ppd(bool customSizes, const std::string& documentFormat = "application/vnd.cups-pdf") {
  std::string text =
      "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n"
      "*Manufacturer: \"Test\"\n*Product: \"(Test Roll)\"\n*ModelName: \"Test Roll\"\n"
      "*ShortNickName: \"Test Roll\"\n*NickName: \"Test Roll\"\n*PSVersion: \"(3010.000) 0\"\n"
      "*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
      "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n"
      "*TTRasterizer: Type42\n*cupsVersion: 2.4\n"
      "*cupsFilter: \"" +
      documentFormat + " 0 -\"\n*HWMargins: 0 0 0 0\n";
  if (customSizes) {
    text +=
        "*VariablePaperSize: True\n*MaxMediaWidth: 1000\n*MaxMediaHeight: 10000\n"
        "*NonUIOrderDependency: 100 AnySetup *CustomPageSize\n"
        "*CustomPageSize True: \"pop pop pop <</PageSize [5 -2 roll]>>setpagedevice\"\n"
        "*ParamCustomPageSize Width: 1 points 36 1000\n"
        "*ParamCustomPageSize Height: 2 points 36 10000\n"
        "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
        "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
        "*ParamCustomPageSize Orientation: 5 int 0 0\n";
  }
  text +=
      "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
      "*DefaultPageSize: A4\n*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
      "*CloseUI: *PageSize\n*OpenUI *PageRegion: PickOne\n"
      "*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
      "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
      "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
      "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n"
      "*DefaultFont: Courier\n*Font Courier: Standard \"(002.004S)\" Standard ROM\n";
  return text;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RealQueueTest : public PrintingHostTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kScheduler) || !std::filesystem::exists(kAdmin))
      GTEST_SKIP() << "CUPS is not installed (no " << kScheduler << "): real-queue printing "
                   << "is not tested here";
    if (::geteuid() != 0)
      GTEST_SKIP() << "A private CUPS scheduler needs root here: real-queue printing is not "
                   << "tested";
    root_ = temp_.path() / "cups";
    for (const char* sub : {"conf/ppd", "spool/tmp", "cache", "state", "log", "run", "out"})
      std::filesystem::create_directories(root_ / sub);
    // Filters and the file device run as the scheduler's unprivileged user.
    for (auto path = root_; path != temp_.path().parent_path(); path = path.parent_path())
      ::chmod(path.c_str(), 0755);
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "run", "out"})
      ::chmod((root_ / sub).c_str(), 0777);
    socket_ = root_ / "run" / "cups.sock";
    writeFile(root_ / "conf" / "cups-files.conf",
              "FileDevice Yes\nRequestRoot " + (root_ / "spool").string() + "\nTempDir " +
                  (root_ / "spool" / "tmp").string() + "\nCacheDir " + (root_ / "cache").string() +
                  "\nStateDir " + (root_ / "state").string() + "\nErrorLog " +
                  (root_ / "log" / "error_log").string() + "\nAccessLog " +
                  (root_ / "log" / "access_log").string() + "\nPageLog " +
                  (root_ / "log" / "page_log").string() + "\nServerRoot " +
                  (root_ / "conf").string() + "\nSandboxing Relaxed\n");
    writeFile(root_ / "conf" / "cupsd.conf",
              "Listen " + socket_.string() +
                  "\nLogLevel info\nBrowsing Off\nDefaultAuthType None\n<Location />\n  Order "
                  "allow,deny\n  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n    "
                  "Order deny,allow\n  </Limit>\n</Policy>\n");
    writeFile(root_ / "roll.ppd", ppd(true));
    writeFile(root_ / "a4.ppd", ppd(false));
    writeFile(root_ / "no-pdf.ppd", ppd(true, "application/vnd.kestrova-test"));

    scheduler_ = ::fork();
    if (scheduler_ == 0) {
      const std::string conf = (root_ / "conf" / "cupsd.conf").string();
      const std::string files = (root_ / "conf" / "cups-files.conf").string();
      ::execl(kScheduler, kScheduler, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(socket_))
      GTEST_SKIP() << "The private CUPS scheduler did not start: real-queue printing is not "
                   << "tested";
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
    cupsSetServer(socket_.c_str());
    addQueue("Roll", "roll.ppd");
    addQueue("A4Only", "a4.ppd");
    host_ = makeHost(KESTROVA_PRINT_HELPER_BUILD_PATH);  // the helper built with the project
  }

  void TearDown() override {
    if (scheduler_ > 0) {
      ::kill(scheduler_, SIGTERM);
      ::waitpid(scheduler_, nullptr, 0);
    }
    ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }

  void addQueue(const std::string& name, const std::string& driver) {
    const std::string command = std::string(kAdmin) + " -p " + name + " -E -v file://" +
                                (root_ / "out" / (name + ".out")).string() + " -P " +
                                (root_ / driver).string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The spooler's jobs of a queue once they have all finished.
  std::vector<std::pair<std::string, ipp_jstate_t>> finishedJobs(const std::string& queue) {
    std::vector<std::pair<std::string, ipp_jstate_t>> result;
    for (int attempt = 0; attempt < 300; ++attempt) {
      cups_job_t* jobs = nullptr;
      const int count =
          cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
      result.clear();
      bool pending = false;
      for (int i = 0; i < count; ++i) {
        result.emplace_back(jobs[i].title, jobs[i].state);
        pending = pending || jobs[i].state < IPP_JSTATE_STOPPED;
      }
      cupsFreeJobs(count, jobs);
      if (!pending)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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
    const std::string pdf = readFile(root_ / "out" / (queue + ".out"));
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    static const std::regex mediaBox(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])");
    std::vector<std::pair<double, double>> pages;
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), mediaBox);
         it != std::sregex_iterator(); ++it) {
      pages.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    }
    return pages;
  }

  std::filesystem::path root_;
  std::filesystem::path socket_;
  pid_t scheduler_ = -1;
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
