#include "testing/private_cups_scheduler.h"

#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kestrova::testing {
namespace {

constexpr const char* kScheduler = "/usr/sbin/cupsd";
constexpr const char* kAdmin = "/usr/sbin/lpadmin";

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

std::string PrivateCupsScheduler::rollPpd(bool customSizes, const std::string& documentFormat) {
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

std::string PrivateCupsScheduler::start() {
  if (!std::filesystem::exists(kScheduler) || !std::filesystem::exists(kAdmin)) {
    return std::string("CUPS is not installed (no ") + kScheduler + ")";
  }
  if (::geteuid() != 0)
    return "a private CUPS scheduler needs root here";
  for (const char* sub : {"conf/ppd", "spool/tmp", "cache", "state", "log", "run", "out"}) {
    std::filesystem::create_directories(root_ / sub);
  }
  // Filters and the file device run as the scheduler's unprivileged user.
  ::chmod(testFolder_.c_str(), 0755);
  ::chmod(root_.c_str(), 0755);
  for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "run", "out"}) {
    ::chmod((root_ / sub).c_str(), 0777);
  }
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
  scheduler_ = ::fork();
  if (scheduler_ == 0) {
    const std::string conf = (root_ / "conf" / "cupsd.conf").string();
    const std::string files = (root_ / "conf" / "cups-files.conf").string();
    ::execl(kScheduler, kScheduler, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!std::filesystem::exists(socket_))
    return "the private CUPS scheduler did not start";
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  cupsSetServer(socket_.c_str());
  return {};
}

PrivateCupsScheduler::~PrivateCupsScheduler() {
  if (scheduler_ > 0) {
    ::kill(scheduler_, SIGTERM);
    ::waitpid(scheduler_, nullptr, 0);
    ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }
}

void PrivateCupsScheduler::addQueue(const std::string& name, const std::string& ppd) {
  const std::filesystem::path driver = root_ / (name + ".ppd");
  writeFile(driver, ppd);
  const std::string command = std::string(kAdmin) + " -p " + name + " -E -v file://" +
                              (root_ / "out" / (name + ".out")).string() + " -P " +
                              driver.string() + " 2>/dev/null";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("lpadmin failed: " + command);
}

std::vector<PrivateCupsScheduler::Job> PrivateCupsScheduler::finishedJobs(
    const std::string& queue) const {
  std::vector<Job> result;
  for (int attempt = 0; attempt < 300; ++attempt) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    result.clear();
    bool pending = false;
    for (int i = 0; i < count; ++i) {
      result.push_back(Job{jobs[i].title, static_cast<int>(jobs[i].state)});
      pending = pending || jobs[i].state < IPP_JSTATE_STOPPED;
    }
    cupsFreeJobs(count, jobs);
    if (!pending)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return result;
}

std::string PrivateCupsScheduler::printedBytes(const std::string& queue) const {
  std::ifstream in(root_ / "out" / (queue + ".out"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::pair<double, double>> PrivateCupsScheduler::printedPages(
    const std::string& queue) const {
  const std::string pdf = printedBytes(queue);
  static const std::regex mediaBox(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])");
  std::vector<std::pair<double, double>> pages;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), mediaBox);
       it != std::sregex_iterator(); ++it) {
    pages.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  }
  return pages;
}

}  // namespace kestrova::testing
