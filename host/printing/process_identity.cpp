#include "host/printing/process_identity.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

namespace kestrova::host {
namespace {

std::string bootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

struct ProcessStat {
  char state = '?';
  std::string startTicks;
};

std::optional<ProcessStat> readStat(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return std::nullopt;
  // The command name sits in parentheses and may itself contain spaces or parentheses.
  const auto close = line.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::vector<std::string> tokens;
  std::string token;
  while (fields >> token)
    tokens.push_back(token);
  // tokens[0] is the state (field 3), tokens[19] the start time (field 22).
  if (tokens.size() < 20 || tokens[0].size() != 1)
    return std::nullopt;
  return ProcessStat{tokens[0][0], tokens[19]};
}

}  // namespace

std::optional<std::string> processStartToken(int64_t pid) {
  if (pid <= 0 || pid > INT_MAX)
    return std::nullopt;
  const auto stat = readStat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X')
    return std::nullopt;
  return bootId() + "/" + stat->startTicks;
}

int64_t currentProcessId() {
  return static_cast<int64_t>(::getpid());
}

const std::string& currentProcessStartToken() {
  static const std::string token = processStartToken(currentProcessId()).value_or("");
  return token;
}

bool ownerIsAlive(int64_t pid, const std::optional<std::string>& recordedToken) {
  if (pid <= 0 || pid > INT_MAX)
    return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    return false;
  const auto stat = readStat(pid);
  if (!stat)
    return true;  // the kernel says it exists; its record is unreadable
  if (stat->state == 'Z' || stat->state == 'X')
    return false;  // exited, not yet reaped
  if (!recordedToken)
    return true;  // a row without a token: the id is all there is to compare
  return *recordedToken == bootId() + "/" + stat->startTicks;
}

}  // namespace kestrova::host
