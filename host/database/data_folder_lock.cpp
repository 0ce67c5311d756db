/*
 * Gives each data folder one shared lock object per process, backed by a flock between processes.
 * A claim looks up the canonical path in the registry and returns the live holder, or else takes
 * the flock, writes the process id, clears leftovers and registers the new object. The registry
 * mutex covers both this sequence and the destructor's release, so a claim that finds no entry
 * knows this process no longer holds the flock.
 */
#include "host/database/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "host/core/command.h"
#include "host/database/crash_leftovers.h"
#include "host/database/database_messages.h"

namespace kestrova::host {
namespace messages = database_messages;
namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Weak pointers let the last holder's release destroy the lock; the registry itself never keeps a
// folder claimed.
std::map<std::filesystem::path, std::weak_ptr<DataFolderLock>>& registry() {
  static std::map<std::filesystem::path, std::weak_ptr<DataFolderLock>> locks;
  return locks;
}

// Reads at most 31 bytes from offset 0 and trims the end, so "4711\n" gives "4711". A failed read
// or an empty file gives an empty string, and the message then omits the process.
std::string readOwner(int fd) {
  char buffer[32] = {};
  const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
  std::string owner = got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' '))
    owner.pop_back();
  return owner;
}

}  // namespace

DataFolderLock::~DataFolderLock() {
  std::lock_guard<std::mutex> lock(registryMutex());
  ::close(fd_);  // releases the flock
  registry().erase(folder_);
}

std::shared_ptr<DataFolderLock> claimDataFolder(const std::filesystem::path& requested) {
  std::error_code error;
  std::filesystem::create_directories(requested, error);
  if (error)
    throw CommandError(messages::kCreateDataDirectory + error.message());
  // The canonical path is the registry key, so two spellings of one folder, such as "data" and
  // "./data", meet in the same entry.
  std::filesystem::path folder = std::filesystem::weakly_canonical(requested, error);
  if (error)
    folder = requested;

  std::unique_lock<std::mutex> lock(registryMutex());
  // An expired entry belongs to a holder of this process whose release is under way; its lock
  // is gone once the entry is.
  for (auto found = registry().find(folder); found != registry().end();
       found = registry().find(folder)) {
    if (auto held = found->second.lock())
      return held;
    // The destructor needs this mutex to erase the entry; waiting with it held would never end.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }

  const std::filesystem::path lockFile = folder / kDataFolderLockFileName;
  // O_CLOEXEC keeps the descriptor out of programs the host starts, which would otherwise share
  // the flock and could hold it after the host ends.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw CommandError(messages::kCreateDataDirectory +
                       std::error_code(errno, std::generic_category()).message());
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because reading the owner and closing the file can change errno.
    const int reason = errno;
    const std::string owner = readOwner(fd);
    ::close(fd);
    if (reason == EWOULDBLOCK) {
      throw CommandError(messages::kDataFolderInUse + folder.string() +
                         (owner.empty() ? std::string() : " (process " + owner + ")") + ".");
    }
    throw CommandError(messages::kCreateDataDirectory +
                       std::error_code(reason, std::generic_category()).message());
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Without the truncation a shorter id would leave old digits behind: "99\n" over "12345\n" reads
  // "99\n45\n". A failure is tolerated, since the id only serves the message and the flock does
  // the excluding.
  if (::ftruncate(fd, 0) == 0)
    (void)writeAll(fd, pid);
  // The folder has just become ours and nothing of ours writes there yet: what a crashed host
  // left behind can go.
  removeCrashLeftovers(folder);

  std::shared_ptr<DataFolderLock> claimed(new DataFolderLock(folder, fd));
  registry()[folder] = claimed;
  return claimed;
}

}  // namespace kestrova::host
