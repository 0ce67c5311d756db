// Runs the kestrova executable as a separate process on a test's own data folders.
#pragma once

#include <gtest/gtest.h>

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

// A test on a freshly activated workspace under its own data folders, talking to `kestrova app`.
class ActivatedWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProcessResult activated = runKestrova("workspace activate", "", root);
    ASSERT_EQ(activated.status, 0) << activated.err;
  }

  // Runs `kestrova app` with input (one request per line); the answer lines. Expects exit 0.
  std::vector<Json> app(const std::string& input) {
    const ProcessResult result = runKestrova("app", input, root);
    EXPECT_EQ(result.status, 0) << result.err;
    return jsonLines(result.out);
  }

  TempDir root;
};

}  // namespace kestrova::testing
