/*
 * Simulates windows in memory: each keeps its geometry, visibility and a log of the operations
 * that succeeded, and can be told to fail a given operation once. The window system owns a splash
 * and a main window and looks them up by label. Each window has its own mutex, apart from the one
 * that guards the system's tables.
 */
#include "host/core/headless_window_system.h"

#include <stdexcept>

namespace kestrova::host {

// One monitor serves as both current and primary until setMonitors() tells them apart.
HeadlessWindow::HeadlessWindow(std::optional<MonitorInfo> monitor, PhysicalSize outer,
                               PhysicalSize inner, bool visible)
    : current_(monitor), primary_(monitor), outer_(outer), inner_(inner), visible_(visible) {}

// Throws a failure prepared by failNext(), if there is one. The caller must hold mutex_. The entry
// is erased before the throw, so the next attempt succeeds; the text is copied first because
// erasing destroys it.
void HeadlessWindow::maybeFail(const std::string& operation) {
  const auto found = failures_.find(operation);
  if (found == failures_.end())
    return;
  const std::string text = found->second;
  failures_.erase(found);
  throw std::runtime_error(text);
}

void HeadlessWindow::record(const std::string& entry) {
  log_.push_back(entry);
}

std::optional<MonitorInfo> HeadlessWindow::currentMonitor() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The fallback primaryMonitor() has no such failure point, nor do the two size queries.
  maybeFail("monitor");
  return current_;
}

std::optional<MonitorInfo> HeadlessWindow::primaryMonitor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return primary_;
}

PhysicalSize HeadlessWindow::outerSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outer_;
}

PhysicalSize HeadlessWindow::innerSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inner_;
}

void HeadlessWindow::setMinInnerSize(PhysicalSize size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // In each operation the failure check precedes the change, so a failed call leaves both state
  // and log as they were.
  maybeFail("minSize");
  minInner_ = size;
  record("minSize " + std::to_string(size.width) + "x" + std::to_string(size.height));
}

void HeadlessWindow::setInnerSize(PhysicalSize size) {
  std::lock_guard<std::mutex> lock(mutex_);
  maybeFail("size");
  // The frame is worked out from the old sizes and kept: outer 1000x700 around inner 984x661 means
  // a frame of 16x39, so a new inner size of 800x600 gives an outer size of 816x639.
  const uint32_t frameWidth = outer_.width - inner_.width;
  const uint32_t frameHeight = outer_.height - inner_.height;
  inner_ = size;
  outer_ = PhysicalSize{size.width + frameWidth, size.height + frameHeight};
  record("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
}

void HeadlessWindow::setOuterPosition(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> lock(mutex_);
  maybeFail("position");
  x_ = x;
  y_ = y;
  record("position " + std::to_string(x) + "," + std::to_string(y));
}

void HeadlessWindow::show() {
  std::lock_guard<std::mutex> lock(mutex_);
  maybeFail("show");
  visible_ = true;
  record("show");
}

// Only marks the window as closed. The object lives on, so its log can still be read through
// headless().
void HeadlessWindow::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  maybeFail("close");
  visible_ = false;
  closed_ = true;
  record("close");
}

void HeadlessWindow::setFocus() {
  std::lock_guard<std::mutex> lock(mutex_);
  maybeFail("focus");
  record("focus");
}

// The name must match one that an operation checks, such as "show" or "minSize"; any other is
// never triggered. A second call for the same name replaces the text.
void HeadlessWindow::failNext(const std::string& operation, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[operation] = text;
}

// With no current monitor the fitting code falls back to the primary one; with neither it leaves
// the window alone.
void HeadlessWindow::setMonitors(std::optional<MonitorInfo> current,
                                 std::optional<MonitorInfo> primary) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = current;
  primary_ = primary;
}

std::vector<std::string> HeadlessWindow::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

bool HeadlessWindow::visible() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return visible_;
}

bool HeadlessWindow::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

PhysicalSize HeadlessWindow::minInnerSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return minInner_;
}

int32_t HeadlessWindow::x() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return x_;
}

int32_t HeadlessWindow::y() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return y_;
}

// The splash starts visible and the main window hidden, the state from which a reveal begins.
// Outer and inner sizes are equal, so both frames are zero.
HeadlessWindowSystem::HeadlessWindowSystem() {
  const MonitorInfo monitor{0, 0, 1920, 1040, 1.0};
  windows_["splashscreen"] = std::make_unique<HeadlessWindow>(monitor, PhysicalSize{680, 440},
                                                              PhysicalSize{680, 440}, true);
  windows_["main"] = std::make_unique<HeadlessWindow>(monitor, PhysicalSize{1440, 900},
                                                      PhysicalSize{1440, 900}, false);
}

Window* HeadlessWindowSystem::window(const std::string& label) {
  // headless() takes and releases mutex_ itself, so it must be called before the lock below: a
  // std::mutex cannot be locked twice by one thread.
  HeadlessWindow* found = headless(label);
  if (found == nullptr || found->closed())
    return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  return removed_.count(label) > 0 ? nullptr : found;
}

// Ignores closing and removal, unlike window(), so a window can still be inspected after either.
HeadlessWindow* HeadlessWindowSystem::headless(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

// The label is only hidden from window(); the object is not destroyed, and pointers handed out
// earlier stay valid.
void HeadlessWindowSystem::remove(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  removed_.insert(label);
}

}  // namespace kestrova::host
