// Exclusive ownership of a data folder by one host process.
//
// Two host processes on the same folder would each grant leases on their own connections and
// could delete each other's live write-ahead logs. The owner holds an exclusive advisory lock
// (flock) on the file ".host.lock" in the folder (a leading "." keeps it from being a valid
// database name) with its process id written in it. The lock belongs to the process: every claim
// of the same folder within one process shares it, and it is released when the last holder lets
// go (or the process ends). Taking the lock removes the files a crashed host left in the folder
// (crash_leftovers.h): from then on no other process writes there. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>

namespace kestrova::host {

inline constexpr const char* kDataFolderLockFileName = ".host.lock";

class DataFolderLock {
 public:
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  friend std::shared_ptr<DataFolderLock> claimDataFolder(const std::filesystem::path& folder);
  DataFolderLock(std::filesystem::path folder, int fd) : folder_(std::move(folder)), fd_(fd) {}

  std::filesystem::path folder_;
  int fd_;
};

// Creates the folder if needed and claims it for this process. Throws CommandError with
// "Unable to create desktop data directory: " + reason, or with
// "Desktop data folder is in use by another process: " + folder + " (process <pid>)." when
// another process holds it.
std::shared_ptr<DataFolderLock> claimDataFolder(const std::filesystem::path& folder);

}  // namespace kestrova::host
