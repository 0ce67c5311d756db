/*
 * Takes one lstat snapshot of the folder and judges every regular file in it by name, link count
 * and inode. A scratch name alone condemns a file, while a preserved file also needs a database in
 * the same snapshot sharing its inode. Failures are passed over silently, so the caller learns
 * nothing of what stayed.
 */
#include "host/database/crash_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "host/database/database_files.h"
#include "host/database/database_paths.h"

namespace kestrova::host {
namespace {

struct FolderFile {
  std::filesystem::path path;
  std::string name;
  struct stat status;
};

// The regular files directly in the folder (links are not followed, so never removed through).
std::vector<FolderFile> regularFiles(const std::filesystem::path& folder) {
  std::vector<FolderFile> files;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, and an error midway ends the walk with the
  // files gathered so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    FolderFile file{it->path(), it->path().filename().string(), {}};
    if (::lstat(file.path.c_str(), &file.status) == 0 && S_ISREG(file.status.st_mode))
      files.push_back(std::move(file));
  }
  return files;
}

bool isPreservedFileName(const std::string& name) {
  return name.starts_with(kStagingPrefix) && name.ends_with(kPreservedExtension);
}

// True when another file of the folder named as a database is the same file.
bool isSecondNameOfADatabase(const FolderFile& file, const std::vector<FolderFile>& files) {
  // A count of 1 rules out a second name. A count of 2 whose other link lies outside the folder
  // passes here, finds no match below and the file stays.
  if (file.status.st_nlink < 2)
    return false;
  for (const FolderFile& other : files) {
    if (other.name != file.name && isValidDatabaseName(other.name) &&
        other.status.st_dev == file.status.st_dev && other.status.st_ino == file.status.st_ino)
      return true;
  }
  return false;
}

}  // namespace

void removeCrashLeftovers(const std::filesystem::path& dataFolder) {
  const std::vector<FolderFile> files = regularFiles(dataFolder);
  for (const FolderFile& file : files) {
    if (isScratchFileName(file.name) ||
        (isPreservedFileName(file.name) && isSecondNameOfADatabase(file, files)))
      ::unlink(file.path.c_str());
  }
}

}  // namespace kestrova::host
