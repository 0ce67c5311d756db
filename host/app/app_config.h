// The application's embedded configuration: identifier, windows, content security policy and the
// desktop chrome descriptor. Fixed at build time; the frame source of learning videos is a setting
// with a default.
#pragma once

#include <string>
#include <vector>

namespace kestrova::host {

inline constexpr const char* kProductName = "Kestrova Business";
inline constexpr const char* kCapabilityIdentifier = "dovik-desk";

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  unsigned width = 0;  // logical pixels
  unsigned height = 0;
  unsigned minWidth = 0;  // 0: no minimum
  unsigned minHeight = 0;
  bool centred = true;
  bool resizable = true;
  bool decorations = true;
  bool skipTaskbar = false;
  bool createdAtStart = true;  // false: created by the set-up step
  bool visible = true;
};

struct AppConfig {
  std::string productName = kProductName;
  std::string identifier = "com.dovik-desk.app";
  std::string version;
  std::vector<WindowConfig> windows;
  // Privacy-enhanced embed host of the public video service used by the learning videos.
  std::string videoEmbedOrigin = "https://www.youtube-nocookie.com";

  const WindowConfig* window(const std::string& label) const;
};

// The configuration built into this program (version: the package version).
AppConfig embeddedAppConfig();

// The content security policy of both windows, directives and sources in their fixed order.
std::string contentSecurityPolicy(const AppConfig& config);

// {"platform":"windows","title":<main window title>}: compact, members in this order.
std::string desktopChromeDescriptor(const AppConfig& config);

// The script that exposes the descriptor to the main window's pages before any page script runs.
// Fails with std::runtime_error("Missing main window configuration") without a "main" window.
std::string desktopChromeInitScript(const AppConfig& config);

// The window operations the front end's own title bar needs, beyond the default core permissions.
std::vector<std::string> capabilityPermissions();

}  // namespace kestrova::host
