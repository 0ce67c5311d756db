// Runs the print helper program and captures what it says.
//
// The program starts in its own process group with standard input empty and both outputs
// captured (read together, so a chatty helper never blocks on a full pipe). It may run for at
// most the time limit (30 s in production; tests inject a shorter one): then its whole group is
// killed and the run fails with PrintingError(queue_timeout). A program that cannot be started,
// or whose state cannot be polled, fails with PrintingError(queue_unavailable); a program that
// was started is killed and reaped on every way out, so no run leaves a zombie behind.
// Thread-safe: each run is independent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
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
  // waitpid(2) by default; tests make it fail.
  using WaitForChild = std::function<pid_t(pid_t pid, int* status, int options)>;

  explicit HelperRunner(std::filesystem::path program,
                        std::chrono::milliseconds timeLimit = kHelperTimeLimit,
                        WaitForChild waitForChild = {});

  // Runs the program with the arguments, its environment being this process's plus `extra`.
  HelperResult run(const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& extra = {}) const;

  const std::filesystem::path& program() const { return program_; }

 private:
  // Kills the program's process group and waits for the program itself.
  void killAndReap(pid_t pid) const;

  std::filesystem::path program_;
  std::chrono::milliseconds timeLimit_;
  WaitForChild waitForChild_;
};

inline constexpr const char* kPrintHelperVariable = "KESTROVA_PRINT_HELPER";
inline constexpr const char* kPrintHelperName = "kestrova-print-helper";

// Where the helper program is: `configured` ($KESTROVA_PRINT_HELPER) when set and not empty, else
// "kestrova-print-helper" beside the executable. Nowhere else: an installed program never runs a
// helper from a build tree (tests name theirs through the options or the variable). A helper
// that is not there fails each run with queue_unavailable.
std::filesystem::path printHelperPath(const char* configured,
                                      const std::filesystem::path& executable);

// printHelperPath of this process: its environment and /proc/self/exe.
std::filesystem::path defaultPrintHelperPath();

}  // namespace kestrova::host
