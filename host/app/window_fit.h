// Fitting the main window to its monitor's work area (physical pixels).
//
// 92 per cent of the work area less the window frame, capped at 1600 × 1000 logical pixels, kept
// a margin of 16 logical pixels from the edges, at least 1 × 1, centred; the minimum size is
// 960 × 640 logical pixels but never more than the window itself. Pure and total: any input gives
// a result, nothing fails.
#pragma once

#include <cstdint>

#include "host/core/window_system.h"

namespace kestrova::host {

struct WindowFit {
  PhysicalSize innerSize;
  PhysicalSize minInnerSize;
  int32_t x = 0;  // outer position
  int32_t y = 0;
  bool operator==(const WindowFit&) const = default;
};

// frame: outer size minus inner size of the window (each floored at 0 by the caller's subtraction).
WindowFit fitWindow(const MonitorInfo& workArea, PhysicalSize frame);

// Applies fitWindow to a window: its monitor, else the primary monitor, else nothing. Throws what
// the window system throws.
void fitWindowToMonitor(Window& window);

}  // namespace kestrova::host
