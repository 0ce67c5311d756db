/*
 * Runs one child program with posix_spawn and turns its end into captured output and an exit code,
 * or into a PrintingError. The pipes, arguments and environment are prepared before the spawn. A
 * loop then polls the pipes, drains what is ready, asks whether the child has ended and checks the
 * deadline, in that order. It is left normally only once the child has been reaped; its error
 * throws kill and reap the child first. The path functions at the end choose the program to run.
 */
#include "host/printing/helper_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "host/printing/printing_error.h"

extern char** environ;

namespace kestrova::host {
namespace {

// What a helper may say is small; anything beyond this is dropped rather than buffered.
constexpr size_t kMaxCapture = 4 * 1024 * 1024;
// Neither the end of the child nor the deadline wakes poll by itself, so this bounds how late they
// are noticed.
constexpr int kPollIntervalMs = 30;
// How long to keep reading after the program exited (a background child may hold the pipes).
constexpr auto kDrainGrace = std::chrono::milliseconds(500);

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice.
class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

void openPipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy of
  // a write end would hold back end of file. The copies made by dup2 in the child do not carry the
  // flag.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw PrintingError(printing_code::kQueueUnavailable);
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
}

[[noreturn]] void unavailable() {
  throw PrintingError(printing_code::kQueueUnavailable);
}

// Reads what is available; false at end of file (or error).
bool drain(int fd, std::string& into) {
  char buffer[8192];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    // At the cap room is 0, yet the bytes are still read and true is returned, so the child is not
    // blocked by a full pipe.
    const size_t room = kMaxCapture - std::min(kMaxCapture, into.size());
    into.append(buffer, std::min(room, static_cast<size_t>(n)));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  // Keyed by name so that an extra variable replaces the inherited one instead of appearing twice.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Only the first equals sign splits: "A=b=c" is A with the value "b=c". Entries without one
    // are left out.
    const auto equals = text.find('=');
    if (equals != std::string::npos)
      variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : extra)
    variables[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : variables)
    result.push_back(name + "=" + value);
  return result;
}

// The pointers aim into the given strings, which must stay alive and unchanged until the spawn.
// The closing null marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts)
    result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A normal exit keeps its code; a child ended by SIGKILL (9) gives 137.
int exitCodeOf(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

HelperRunner::HelperRunner(std::filesystem::path program, std::chrono::milliseconds timeLimit,
                           WaitForChild waitForChild)
    : program_(std::move(program)),
      timeLimit_(timeLimit),
      waitForChild_(waitForChild ? std::move(waitForChild) : WaitForChild(::waitpid)) {}

// Relies on the child leading its own group, so that its pid is also the group id and the negated
// pid reaches the whole group.
void HelperRunner::killAndReap(pid_t pid) const {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // The plain system call, whatever went wrong while polling: the child is ours until reaped.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

HelperResult HelperRunner::run(
    const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& extra) const {
  Pipe out;
  Pipe err;
  openPipe(out);
  openPipe(err);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions_, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions_, err.write.get(), 2);
  // Its own process group, so that a kill at the time limit reaches everything it started; the
  // default signal dispositions and an empty mask, whatever this process uses.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Caught signals return to their defaults at exec, but ignored ones stay ignored, so these are
  // reset explicitly.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&setup.attributes_, &none);
  posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
  // Group 0 means a new group numbered like the child's pid, which killAndReap depends on.
  posix_spawnattr_setpgroup(&setup.attributes_, 0);
  posix_spawnattr_setflags(&setup.attributes_,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv{program_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = environmentWith(extra);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(envp);

  pid_t pid = -1;
  if (posix_spawn(&pid, program_.c_str(), &setup.actions_, &setup.attributes_, argvPointers.data(),
                  envPointers.data()) != 0) {
    unavailable();
  }
  // While this process holds a write end, its read end never reports end of file.
  out.write.reset();
  err.write.reset();

  HelperResult result;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timeLimit_;
  std::optional<std::chrono::steady_clock::time_point> exitedAt;
  int status = 0;
  bool outOpen = true;
  bool errOpen = true;
  while (true) {
    // poll skips negative descriptors, so a closed stream no longer wakes it. Events start at 0,
    // so an interrupted poll drains nothing.
    pollfd fds[2] = {{outOpen ? out.read.get() : -1, POLLIN, 0},
                     {errOpen ? err.read.get() : -1, POLLIN, 0}};
    if (outOpen || errOpen) {
      if (::poll(fds, 2, kPollIntervalMs) < 0 && errno != EINTR) {
        killAndReap(pid);
        unavailable();
      }
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        outOpen = drain(out.read.get(), result.standardOutput);
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        errOpen = drain(err.read.get(), result.standardError);
    } else {
      // With both outputs closed and the child still running, this pause keeps the loop from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    }
    const auto now = std::chrono::steady_clock::now();
    // Once reaped, the pid is no longer ours and must not be waited for again. WNOHANG returns 0
    // while the child runs, which falls through to the deadline check.
    if (!exitedAt) {
      const pid_t waited = waitForChild_(pid, &status, WNOHANG);
      if (waited == pid) {
        exitedAt = now;
      } else if (waited < 0 && errno != EINTR) {
        killAndReap(pid);
        unavailable();
      }
    }
    // If the child exits at 1 s while a background process holds a pipe, the loop ends at about
    // 1.5 s with what was read so far.
    if (exitedAt && ((!outOpen && !errOpen) || now - *exitedAt >= kDrainGrace))
      break;
    // Comes after the wait, so a child found finished in the same round as the deadline counts as
    // finished.
    if (!exitedAt && now >= deadline) {
      killAndReap(pid);
      throw PrintingError(printing_code::kQueueTimeout);
    }
  }
  result.exitCode = exitCodeOf(status);
  return result;
}

std::filesystem::path printHelperPath(const char* configured,
                                      const std::filesystem::path& executable) {
  if (configured != nullptr && configured[0] != '\0')
    return configured;
  return executable.parent_path() / kPrintHelperName;
}

std::filesystem::path defaultPrintHelperPath() {
  std::error_code error;
  // With the error code this does not throw; the variable can still name the helper when the link
  // cannot be read.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return printHelperPath(std::getenv(kPrintHelperVariable), error ? std::filesystem::path() : self);
}

}  // namespace kestrova::host
