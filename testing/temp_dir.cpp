/*
 * Gives tests a folder that goes away with its object, and points the XDG data and state variables
 * below a root for a scope. The environment belongs to the whole process, so no other thread
 * should use it while a ScopedXdgHome is made or destroyed, and nested ones must end in reverse
 * order.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrova::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {
bool readVariable(const char* name, std::string& value) {
  const char* current = std::getenv(name);
  if (current == nullptr)
    return false;
  // Copied, because a later setenv may invalidate the pointer from getenv.
  value = current;
  return true;
}
void restoreVariable(const char* name, bool had, const std::string& value) {
  // An unset variable is removed again, not left as an empty one.
  if (had) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}
}  // namespace

// The initialisers save the old values before the body overwrites them. They write into the
// previous strings, which must therefore be declared ahead of the flags.
ScopedXdgHome::ScopedXdgHome(const std::filesystem::path& root)
    : hadData_(readVariable("XDG_DATA_HOME", previousData_)),
      hadState_(readVariable("XDG_STATE_HOME", previousState_)) {
  setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
}

ScopedXdgHome::~ScopedXdgHome() {
  restoreVariable("XDG_DATA_HOME", hadData_, previousData_);
  restoreVariable("XDG_STATE_HOME", hadState_, previousState_);
}

}  // namespace kestrova::testing
