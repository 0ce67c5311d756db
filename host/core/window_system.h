// The windows of the host, behind an interface.
//
// The desktop shell implements it with GTK; HeadlessWindowSystem (headless_window_system.h) keeps
// windows as records for the command line and the tests. Sizes and positions are physical pixels.
// Every operation may fail by throwing std::exception with the window system's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::host {

struct MonitorInfo {
  int32_t x = 0;  // work area position
  int32_t y = 0;
  uint32_t width = 0;  // work area size
  uint32_t height = 0;
  double scaleFactor = 1.0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::optional<MonitorInfo> currentMonitor() = 0;
  virtual std::optional<MonitorInfo> primaryMonitor() = 0;
  virtual PhysicalSize outerSize() = 0;
  virtual PhysicalSize innerSize() = 0;
  virtual void setMinInnerSize(PhysicalSize size) = 0;
  virtual void setInnerSize(PhysicalSize size) = 0;
  virtual void setOuterPosition(int32_t x, int32_t y) = 0;
  virtual void show() = 0;
  virtual void close() = 0;
  virtual void setFocus() = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The window with this label, or nullptr when there is none (never created, or closed).
  // The pointer stays valid while the window system lives.
  virtual Window* window(const std::string& label) = 0;
};

}  // namespace kestrova::host
