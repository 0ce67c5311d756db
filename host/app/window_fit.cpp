/*
 * Computes a window's size, minimum and position from its monitor's work area and applies them.
 * Each axis is fitted on its own by the same arithmetic, which saturates instead of wrapping, and
 * the fitted size plus the frame then decides the centred position.
 */
#include "host/app/window_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova::host {
namespace {

// Floating values become unsigned 32-bit integers with saturation (negative to 0).
uint32_t saturatingU32(double value) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(value > 0))
    return 0;
  // Converting a double beyond the target's range is undefined behaviour, hence the check before
  // the cast.
  if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

uint32_t saturatingSub(uint32_t a, uint32_t b) {
  return a > b ? a - b : 0;
}
uint32_t saturatingAdd(uint32_t a, uint32_t b) {
  const uint64_t sum = static_cast<uint64_t>(a) + b;
  return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(sum);
}

struct AxisFit {
  uint32_t size;
  uint32_t minimum;
};

// With no frame, a margin of 16, a cap of 1600 and a minimum of 960, 1920 available pixels give
// floor(1766.4) = 1766, capped to 1600, and the minimum stays 960.
AxisFit fitAxis(uint32_t available, uint32_t frame, uint32_t margin, uint32_t cap,
                uint32_t minimum) {
  uint32_t size = std::min(
      saturatingSub(saturatingU32(std::floor(0.92 * static_cast<double>(available))), frame), cap);
  // The margin decides only on small areas: 300 pixels without a frame give 276 by percentage, but
  // 300 - 32 = 268 by room.
  const uint32_t room =
      saturatingSub(available, saturatingAdd(saturatingAdd(margin, margin), frame));
  size = std::max<uint32_t>(std::min(size, std::max<uint32_t>(room, 1)), 1);
  return AxisFit{size, std::min(minimum, size)};
}

// A window larger than the area gets offset 0 and starts at the origin. The sum is made in 64 bits
// and clamped, so an extreme origin cannot overflow.
int32_t centred(int32_t origin, uint32_t available, uint32_t used) {
  const int64_t offset = static_cast<int64_t>(saturatingSub(available, used)) / 2;
  return static_cast<int32_t>(std::clamp<int64_t>(origin + offset, INT32_MIN, INT32_MAX));
}

}  // namespace

WindowFit fitWindow(const MonitorInfo& workArea, PhysicalSize frame) {
  const double scale = workArea.scaleFactor;
  // Logical limits become physical here: at scale 1.5 the margin is 24 and the width cap 2400.
  const uint32_t margin = saturatingU32(std::round(16 * scale));
  const AxisFit width =
      fitAxis(workArea.width, frame.width, margin, saturatingU32(std::round(1600 * scale)),
              saturatingU32(std::round(960 * scale)));
  const AxisFit height =
      fitAxis(workArea.height, frame.height, margin, saturatingU32(std::round(1000 * scale)),
              saturatingU32(std::round(640 * scale)));
  WindowFit fit;
  fit.innerSize = PhysicalSize{width.size, height.size};
  fit.minInnerSize = PhysicalSize{width.minimum, height.minimum};
  fit.x = centred(workArea.x, workArea.width, saturatingAdd(width.size, frame.width));
  fit.y = centred(workArea.y, workArea.height, saturatingAdd(height.size, frame.height));
  return fit;
}

void fitWindowToMonitor(Window& window) {
  auto monitor = window.currentMonitor();
  if (!monitor)
    monitor = window.primaryMonitor();
  if (!monitor)
    return;
  const PhysicalSize outer = window.outerSize();
  const PhysicalSize inner = window.innerSize();
  const PhysicalSize frame{saturatingSub(outer.width, inner.width),
                           saturatingSub(outer.height, inner.height)};
  const WindowFit fit = fitWindow(*monitor, frame);
  // The minimum is applied before the size and never exceeds it. If a call throws, the earlier
  // ones stay applied.
  window.setMinInnerSize(fit.minInnerSize);
  window.setInnerSize(fit.innerSize);
  window.setOuterPosition(fit.x, fit.y);
}

}  // namespace kestrova::host
