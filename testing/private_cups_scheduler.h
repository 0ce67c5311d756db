// A private CUPS scheduler for tests that print on real queues: its own configuration, spool and
// socket under a test folder, and queues whose "printer" is a file in that folder, so nothing
// leaves the machine. While it runs, CUPS_SERVER (and libcups' default server) point at it.
//
// start() answers why it could not start (CUPS not installed, not root, the scheduler did not
// come up) so that the test can skip with that message; an empty answer means it runs. Not
// thread-safe; one per test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::testing {

class PrivateCupsScheduler {
 public:
  // The spooler's state of a finished job: IPP's job-state values (completed 9, cancelled 7...).
  struct Job {
    std::string title;
    int state = 0;
  };

  // Lives in testFolder/cups; testFolder is the test's own folder.
  explicit PrivateCupsScheduler(const std::filesystem::path& testFolder)
      : testFolder_(testFolder), root_(testFolder / "cups") {}
  ~PrivateCupsScheduler();
  PrivateCupsScheduler(const PrivateCupsScheduler&) = delete;
  PrivateCupsScheduler& operator=(const PrivateCupsScheduler&) = delete;

  // Empty when the scheduler runs; else why it does not.
  std::string start();

  // Adds a queue printing to a file, with the driver description `ppd` (its text).
  void addQueue(const std::string& name, const std::string& ppd);
  // The jobs of a queue once they have all finished (waits a while for pending ones).
  std::vector<Job> finishedJobs(const std::string& queue) const;
  // What the queue's device received.
  std::string printedBytes(const std::string& queue) const;
  // The page sizes (in points) of the PDF the queue's device received.
  std::vector<std::pair<double, double>> printedPages(const std::string& queue) const;

  // A driver description for a roll or label printer that takes any page size from 0.5 in up
  // and passes the job's PDF to its device. With customSizes false it knows one fixed size.
  // documentFormat is what its one filter takes.
  static std::string rollPpd(bool customSizes,
                             const std::string& documentFormat = "application/vnd.cups-pdf");

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path testFolder_;
  std::filesystem::path root_;
  std::filesystem::path socket_;
  pid_t scheduler_ = -1;
};

}  // namespace kestrova::testing
