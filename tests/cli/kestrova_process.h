// Runs the kestrova executable as a separate process on a test's own data folders.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace kestrova::testing {

struct ProcessResult {
  int status = -1;  // the exit status
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `kestrova <arguments>` (a shell word list, quoted by the caller) with input on standard
// input, XDG_DATA_HOME / XDG_STATE_HOME under root, and the file secure store (the test machine
// has no keyring).
ProcessResult runKestrova(const std::string& arguments, const std::string& input,
                          const TempDir& root);

}  // namespace kestrova::testing
