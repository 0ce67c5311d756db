// A system library opened while the program runs (dlopen), and its functions found by name.
//
// For libraries that only a few commands need: a library the program is linked against is loaded,
// with everything it depends on, at every start, before any command runs.
//
// Ownership: an opened library stays loaded until the process ends (the handle is never closed),
// so a function found in it never dangles. Thread safety: function() may be called from any
// thread. Errors: the constructor and function() throw SharedLibraryError with the loader's text.
#pragma once

#include <bit>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace kestrova {

class SharedLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedLibrary {
 public:
  // Opens the first of the given file names (sonames such as "libcurl.so.4") that loads.
  explicit SharedLibrary(std::initializer_list<const char*> names);

  // The function of that name, as a pointer of the given type; the library's dependencies are
  // searched too.
  template <typename Function>
  Function function(const char* name) const {
    return std::bit_cast<Function>(address(name));
  }

 private:
  void* address(const char* name) const;

  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace kestrova
