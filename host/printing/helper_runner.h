// Runs the print helper program and captures what it says.
//
// The program starts in its own process group with standard input empty and both outputs
// captured (read together, so a chatty helper never blocks on a full pipe). It may run for at
// most the time limit (30 s in production; tests inject a shorter one): then its whole group is
// killed and the run fails with PrintingError(queue_timeout). A program that cannot be started,
// or whose state cannot be polled, fails with PrintingError(queue_unavailable).
// Thread-safe: each run is independent.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::host {

inline constexpr std::chrono::milliseconds kHelperTimeLimit{30'000};

struct HelperResult {
  int exitCode = 0;  // 128 + signal number when the program was killed by a signal
  std::string standardOutput;
  std::string standardError;
};

class HelperRunner {
 public:
  explicit HelperRunner(std::filesystem::path program,
                        std::chrono::milliseconds timeLimit = kHelperTimeLimit)
      : program_(std::move(program)), timeLimit_(timeLimit) {}

  // Runs the program with the arguments, its environment being this process's plus `extra`.
  HelperResult run(const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& extra = {}) const;

  const std::filesystem::path& program() const { return program_; }

 private:
  std::filesystem::path program_;
  std::chrono::milliseconds timeLimit_;
};

// Where the helper program is: $KESTROVA_PRINT_HELPER when set, else "kestrova-print-helper"
// beside the running executable, else the one built with the project.
std::filesystem::path defaultPrintHelperPath();

}  // namespace kestrova::host
