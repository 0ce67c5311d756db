// A window system without a display: windows are records of what was done to them.
//
// Used by the command line and the tests. Every operation is recorded in the window's log
// ("show", "close", "focus", "minSize WxH", "size WxH", "position X,Y"); a test can make any
// operation fail with a given text. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/core/window_system.h"

namespace kestrova::host {

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(std::optional<MonitorInfo> monitor, PhysicalSize outer, PhysicalSize inner,
                 bool visible);

  std::optional<MonitorInfo> currentMonitor() override;
  std::optional<MonitorInfo> primaryMonitor() override;
  PhysicalSize outerSize() override;
  PhysicalSize innerSize() override;
  void setMinInnerSize(PhysicalSize size) override;
  void setInnerSize(PhysicalSize size) override;
  void setOuterPosition(int32_t x, int32_t y) override;
  void show() override;
  void close() override;
  void setFocus() override;

  // Operation names: "show", "close", "focus", "monitor", "minSize", "size", "position".
  void failNext(const std::string& operation, const std::string& text);
  void setMonitors(std::optional<MonitorInfo> current, std::optional<MonitorInfo> primary);

  std::vector<std::string> log() const;
  bool visible() const;
  bool closed() const;
  PhysicalSize minInnerSize() const;
  int32_t x() const;
  int32_t y() const;

 private:
  void maybeFail(const std::string& operation);  // caller holds the mutex
  void record(const std::string& entry);

  mutable std::mutex mutex_;
  std::optional<MonitorInfo> current_;
  std::optional<MonitorInfo> primary_;
  PhysicalSize outer_;
  PhysicalSize inner_;
  PhysicalSize minInner_;
  int32_t x_ = 0;
  int32_t y_ = 0;
  bool visible_;
  bool closed_ = false;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> log_;
};

class HeadlessWindowSystem final : public WindowSystem {
 public:
  // Creates the two windows of the application: "splashscreen" visible, "main" hidden, both on one
  // 1920 × 1040 monitor at scale 1 with no frame.
  HeadlessWindowSystem();

  // A closed or removed window is no longer found.
  Window* window(const std::string& label) override;
  // The record of a window, closed ones included (nullptr for an unknown label).
  HeadlessWindow* headless(const std::string& label);
  // Removes a window (the user closed it).
  void remove(const std::string& label);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<HeadlessWindow>> windows_;
  std::set<std::string> removed_;
};

}  // namespace kestrova::host
