/*
 * Writes diagnostic lines to standard error, flushing each one, or collects them under a mutex and
 * hands out copies, so readers never share the growing vector.
 */
#include "host/core/diagnostics.h"

#include <cstdio>

namespace kestrova::host {

void StderrDiagnostics::line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void RecordingDiagnostics::line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(text);
}

std::vector<std::string> RecordingDiagnostics::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

}  // namespace kestrova::host
