// A fresh folder for one test, removed with everything in it when the object goes away.
#pragma once

#include <filesystem>

namespace kestrova::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points XDG_DATA_HOME and XDG_STATE_HOME at folders under root for the object's lifetime
// (restoring the previous values afterwards). Not thread-safe: set it up before starting threads.
class ScopedXdgHome {
 public:
  explicit ScopedXdgHome(const std::filesystem::path& root);
  ~ScopedXdgHome();

 private:
  std::string previousData_;
  std::string previousState_;
  bool hadData_;
  bool hadState_;
};

}  // namespace kestrova::testing
