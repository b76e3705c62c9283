// Monitor areas from the system's monitors, and the offset and scale arithmetic of one area.
#include "MonitorAreas.h"

#include <cmath>

RECT MonitorAreas[MaxMonitorAreas] = {};
std::int32_t MonitorAreaCount = 0;
std::int32_t CurrentMonitorArea = -1;
std::int32_t SkipCountdown = 0;

namespace {

void AppendArea(LONG left, LONG top, LONG right, LONG bottom) {
  if (MonitorAreaCount < 0 || MonitorAreaCount >= MaxMonitorAreas) return;
  MonitorAreas[MonitorAreaCount++] = RECT{left, top, right, bottom};
}

// Half of a side, counted from its start and truncated toward zero.
LONG Middle(LONG start, LONG length, int plus) {
  return static_cast<LONG>(std::trunc(start + length * 0.5 + plus));
}

// value is a multiple of x: only a positive x has multiples.
bool IsMultipleOf(std::int64_t value, std::int64_t x) { return x > 0 && value % x == 0; }

// value * factor / divisor in 32 bits, truncated toward zero; no quotient by 0.
std::int32_t Scaled(std::int32_t value, std::int32_t factor, std::int32_t divisor) {
  if (divisor == 0) return 0;
  return static_cast<std::int32_t>(std::int64_t{value} * factor / divisor);
}

// One coordinate of the 12-bit arithmetic: half of the 8194-scaled value, rounded up when it is odd
// and the side divides the virtual screen's size evenly.
std::int32_t TwelveBit(std::int32_t value, std::int32_t size, bool mayRoundUp) {
  const std::int32_t q = Scaled(value, 8194, size);
  return q / 2 + ((q % 2 != 0 && mayRoundUp && IsMultipleOf(size, value)) ? 1 : 0);
}

// One coordinate of the 10-bit arithmetic: 1024 when the side divides the screen evenly, else 1025.
std::int32_t TenBit(std::int32_t value, std::int32_t size, bool mayBeExact) {
  return Scaled(value, (mayBeExact && IsMultipleOf(size, value)) ? 1024 : 1025, size);
}

}  // namespace

void AddMonitorAreas(const RECT& monitor) {
  const LONG w = monitor.right - monitor.left;
  const LONG h = monitor.bottom - monitor.top;
  if (w <= 0 || h <= 0) return;
  const double ratio = static_cast<double>(w) / static_cast<double>(h);
  if (ratio >= 2.5) {
    AppendArea(monitor.left, monitor.top, Middle(monitor.left, w, 0), monitor.bottom);
    AppendArea(Middle(monitor.left, w, 1), monitor.top, monitor.right, monitor.bottom);
  } else if (ratio > 0.63 && ratio < 0.68) {
    AppendArea(monitor.left, monitor.top, monitor.right, Middle(monitor.top, h, 0));
    AppendArea(monitor.left, Middle(monitor.top, h, 1), monitor.right, monitor.bottom);
  } else {
    AppendArea(monitor.left, monitor.top, monitor.right, monitor.bottom);
  }
}

BOOL MultiMonEnumProc(HMONITOR monitor, HDC, LPRECT, LPARAM) {
  MONITORINFOEXA info;
  info.cbSize = sizeof info;
  if (GetMonitorInfo(monitor, &info)) AddMonitorAreas(info.rcMonitor);
  return TRUE;
}

MonitorMapping ComputeMonitorMapping(std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h,
                                     std::int32_t vw, std::int32_t vh, DWORD version) {
  MonitorMapping m;
  if (version >= FirstTwelveBitVersion) {
    m.xOffset = TwelveBit(l, vw, l > 0);
    m.yOffset = TwelveBit(t, vh, t > 0);
    m.xScaleFactor = TwelveBit(w, vw, true);
    m.yScaleFactor = TwelveBit(h, vh, true);
  } else {
    m.xOffset = TenBit(l, vw, l > 0);
    m.yOffset = TenBit(t, vh, t > 0);
    m.xScaleFactor = TenBit(w, vw, true);
    m.yScaleFactor = TenBit(h, vh, true);
  }
  return m;
}

void ResetMonitorAreas() {
  for (auto& area : MonitorAreas) area = RECT{};
  MonitorAreaCount = 0;
  CurrentMonitorArea = -1;
  SkipCountdown = 0;
}
