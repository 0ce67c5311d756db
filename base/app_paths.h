// Where the application keeps its files.
//
// roamingData: $XDG_DATA_HOME/com.dovik-desk.app (default ~/.local/share/...): databases,
//   the printing store, backups; what the user would carry to another machine.
// localData:   $XDG_STATE_HOME/com.dovik-desk.app (default ~/.local/state/...): machine-local
//   state such as durable local storage of pages.
// Neither folder is created here; the owner of a file creates what it needs.
#pragma once

#include <filesystem>

namespace kestrova {

inline constexpr const char* kApplicationIdentifier = "com.dovik-desk.app";

struct AppPaths {
  std::filesystem::path roamingData;
  std::filesystem::path localData;

  // From XDG_DATA_HOME / XDG_STATE_HOME, falling back to HOME. Fails with std::runtime_error when
  // neither the variable nor HOME gives an absolute folder.
  static AppPaths fromEnvironment();
  // Both folders under one root (roaming and local side by side), for tests and tools.
  static AppPaths underRoot(const std::filesystem::path& root);
};

}  // namespace kestrova
