// Diagnostics that do not fail a command: single lines for the standard error stream.
// Implementations are thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::host {

class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  // Writes one line; the sink adds the line end.
  virtual void line(const std::string& text) = 0;
};

class StderrDiagnostics final : public DiagnosticSink {
 public:
  void line(const std::string& text) override;
};

// Keeps the lines in memory (tests read them back).
class RecordingDiagnostics final : public DiagnosticSink {
 public:
  void line(const std::string& text) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kestrova::host
