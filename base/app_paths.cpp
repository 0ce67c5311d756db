/*
 * Builds the two data folders as paths from the environment, without touching the disk.
 */
#include "base/app_paths.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kestrova {
namespace {

std::filesystem::path xdgFolder(const char* variable, const char* homeRelative) {
  const char* value = std::getenv(variable);
  // An empty or relative value counts as unset and falls through to HOME. With XDG_DATA_HOME unset
  // and HOME=/home/u the result is /home/u/.local/share, to which fromEnvironment appends the
  // application identifier.
  if (value != nullptr && value[0] == '/')
    return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    throw std::runtime_error(std::string("Cannot locate the application data folder: set ") +
                             variable + " or HOME");
  }
  return std::filesystem::path(home) / homeRelative;
}

}  // namespace

AppPaths AppPaths::fromEnvironment() {
  return AppPaths{xdgFolder("XDG_DATA_HOME", ".local/share") / kApplicationIdentifier,
                  xdgFolder("XDG_STATE_HOME", ".local/state") / kApplicationIdentifier};
}

AppPaths AppPaths::underRoot(const std::filesystem::path& root) {
  return AppPaths{root / "share" / kApplicationIdentifier, root / "state" / kApplicationIdentifier};
}

}  // namespace kestrova
