#include "base/shared_library.h"

#include <dlfcn.h>

namespace kestrova {

SharedLibrary::SharedLibrary(std::initializer_list<const char*> names) {
  std::string failures;
  for (const char* name : names) {
    // Local: the library's symbols stay out of the global namespace, where they could take the
    // place of another copy's.
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) {
      name_ = name;
      return;
    }
    const char* error = dlerror();
    failures += (failures.empty() ? "" : "; ") + std::string(error != nullptr ? error : name);
  }
  throw SharedLibraryError("cannot load " + failures);
}

void* SharedLibrary::address(const char* name) const {
  dlerror();  // clear an earlier error
  void* const found = dlsym(handle_, name);
  if (found == nullptr)
    throw SharedLibraryError(name_ + " has no function " + name);
  return found;
}

}  // namespace kestrova
