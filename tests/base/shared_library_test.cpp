/*
 * Checks that SharedLibrary tries its candidate names in turn, hands out typed functions and names
 * what it could not find. The C library, as libc.so.6, stands for one that loads.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/shared_library.h"

namespace {

using kestrova::SharedLibrary;
using kestrova::SharedLibraryError;

TEST(SharedLibrary, OpensTheFirstNameThatLoadsAndCallsItsFunctions) {
  // The C library is always there; the first name is not.
  const SharedLibrary library({"libkestrova-no-such-library.so.1", "libc.so.6"});
  const auto length = library.function<std::size_t (*)(const char*)>("strlen");
  EXPECT_EQ(length("kestrova"), 8u);
}

TEST(SharedLibrary, NamesWhatIsMissing) {
  try {
    SharedLibrary({"libkestrova-no-such-library.so.1", "libkestrova-nor-this.so.2"});
    // FAIL returns from the test and does not throw, so the handler below cannot hide it.
    FAIL() << "a missing library loaded";
  } catch (const SharedLibraryError& error) {
    // Both candidates must be named, since either one would have been enough.
    EXPECT_NE(std::strstr(error.what(), "libkestrova-no-such-library.so.1"), nullptr)
        << error.what();
    EXPECT_NE(std::strstr(error.what(), "libkestrova-nor-this.so.2"), nullptr) << error.what();
  }
  const SharedLibrary library({"libc.so.6"});
  try {
    library.function<void (*)()>("kestrova_no_such_function");
    FAIL() << "a missing function was found";
  } catch (const SharedLibraryError& error) {
    EXPECT_STREQ(error.what(), "libc.so.6 has no function kestrova_no_such_function");
  }
}

}  // namespace
