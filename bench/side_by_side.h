// Side-by-side benchmark support: time the same work done our way and a baseline way, and print
// one line "<name> ours=<seconds> baseline=<seconds> ratio=<ours/baseline>".
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace kestrova::bench {

// Seconds taken by one run of work.
inline double timeSeconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void printComparison(const std::string& name, double ours, double baseline) {
  std::printf("%s ours=%.6f baseline=%.6f ratio=%.3f\n", name.c_str(), ours, baseline,
              baseline > 0 ? ours / baseline : 0.0);
  std::fflush(stdout);
}

// True when the benchmark's name matches the filter given on the command line (substring), or
// when there is no filter.
inline bool selected(int argc, char** argv, const std::string& name) {
  return argc < 2 || name.find(argv[1]) != std::string::npos;
}

}  // namespace kestrova::bench
